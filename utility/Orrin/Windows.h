#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The small system helpers of the library, on this platform's own facilities.
namespace Orrin::Windows
{
struct alignas(8) SListEntry
{
    SListEntry* next;
};

struct alignas(8) SListHead
{
    SListEntry* first;
    std::uint16_t depth;
    std::uint16_t sequence;
};

// A singly linked stack of caller-owned entries, safe from any thread.
class SinglyLinkedListBase
{
public:
    SinglyLinkedListBase();

    void Initialize(SListHead* head);
    // Answers the entry that was first before, or null.
    SListEntry* Push(SListHead* head, SListEntry* entry);
    // Answers the first entry, or null when the list is empty.
    SListEntry* Pop(SListHead* head);

private:
    std::mutex m_mutex;
};

class DllImportLibraryImpl;

// A shared library loaded by name; the last copy unloads it.
class DllImportLibrary
{
public:
    explicit DllImportLibrary(const std::string& name);
    virtual ~DllImportLibrary();
    virtual bool IsLoaded() const;

private:
    friend class DllImportFunctionCore;
    std::shared_ptr<DllImportLibraryImpl> m_impl;
};

// The address of one function of a library.
class DllImportFunctionCore
{
public:
    // True when the library is loaded and has the function; an unloaded library
    // is traced and answers false.
    bool GetAddress(const DllImportLibrary& library, const std::string& functionName);
    void* GetPointer() const { return m_address; }

private:
    void* m_address = nullptr;
};

// The system's text for an error number, without trailing white space.
std::string GetErrorText(int errorCode);

// This platform is not Windows: the version code is 0, named "(Unknown)".
std::uint32_t GetWindowsVersion();
std::string GetWindowsVersionName();
}
