#include "Patchwell/TerminalUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace
{
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// Outside a terminal (files here), as when the output goes to a log.
class TerminalUiTest : public testing::Test
{
protected:
    File out{std::tmpfile()};
    File errors{std::tmpfile()};
    os::LineWriter outLines{::fileno(out.get())};
    os::LineWriter errorLines{::fileno(errors.get())};
    // Ended before what it wrote is read, so that nothing is held any more.
    std::optional<Patchwell::TerminalUi> ui{std::in_place, outLines, errorLines};
};

TEST_F(TerminalUiTest, StatusTextPrintsOncePerChangeAndShowsControlBytes)
{
    ui->SetStatusText("刪除 /x/_a");
    ui->SetStatusText("刪除 /x/_a錯誤  code = 5");
    ui->SetStatusText("刪除 /x/_a錯誤  code = 5"); // a retried step
    ui->SetStatusText("refused file name \"\x1B]0;title\x07\" in the file list");
    ui->ShowError("Patchwell:遊戲重啟發生錯誤", "/x/game\r: No such file or directory");
    ui.reset();
    EXPECT_EQ("刪除 /x/_a\n"
              "刪除 /x/_a錯誤  code = 5\n"
              "refused file name \"\\x1B]0;title\\x07\" in the file list\n",
        Contents(out.get()));
    EXPECT_EQ("Patchwell:遊戲重啟發生錯誤: /x/game\\x0D: No such file or directory\n", Contents(errors.get()));
}

TEST_F(TerminalUiTest, ProgressIsOneLineForEachFinishedFile)
{
    ui->BeginTransfer("a.txt");
    for (int percent : {0, 10, 50, 100})
        ui->SetProgress(percent);
    ui->BeginTransfer("b\x1B.txt");
    ui->SetProgress(30);
    ui->SetStatusText("cannot fetch b");
    ui->SetProgress(100); // the bar of all transfers at the end: b's bar ended with its failure
    ui->BeginTransfer("c.txt");
    ui->SetProgress(100);
    ui->SetProgress(100);
    ui.reset();
    EXPECT_EQ("\ra.txt [##############################] 100%\n"
              "cannot fetch b\n"
              "\rc.txt [##############################] 100%\n",
        Contents(out.get()));
}

// Lines said within 20 ms of the last write are held for one write; they
// reach the output all the same while the caller says nothing more, as
// when its next call blocks for a minute.
TEST_F(TerminalUiTest, ALineHeldBackReachesTheOutputWithoutAnotherCall)
{
    ui->SetStatusText("looking");
    ui->SetStatusText("clearing 1 piece");
    std::string written;
    for (auto waited = std::chrono::milliseconds(0); waited < std::chrono::seconds(10);
         waited += std::chrono::milliseconds(5))
    {
        // Read through a second handle, which leaves the place where the next line goes as it is.
        std::FILE* reader = std::fopen(("/proc/self/fd/" + std::to_string(::fileno(out.get()))).c_str(), "r");
        ASSERT_NE(nullptr, reader);
        written.clear();
        for (int c; (c = std::fgetc(reader)) != EOF;)
            written += static_cast<char>(c);
        std::fclose(reader);
        if (written == "looking\nclearing 1 piece\n")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ("looking\nclearing 1 piece\n", written);
}
}
