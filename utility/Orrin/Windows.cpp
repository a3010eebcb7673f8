/*
 * Implements the small system helpers with POSIX facilities. A mutex-guarded stack stands in for
 * the system singly linked list. Shared libraries load through dlopen and dlsym, error texts come
 * from strerror_r, and the version is a fixed unknown. DllImportLibraryImpl owns the library
 * handle, DllImportLibrary shares it, and DllImportFunctionCore reads it through friendship.
 */
#include "Orrin/Windows.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"

#include <cstring>
#include <dlfcn.h>

namespace Orrin::Windows
{
SinglyLinkedListBase::SinglyLinkedListBase()
{
    // No system list functions here: always the locked stack.
    std::lock_guard lock(Trace::GetMutex());
    Trace::WriteInfo("INFO: %s - %s", ORRIN_FUNCTION, "Use workaround instaed");
    Trace::WriteInfo("  %s doesn't support Singly Linked List", GetWindowsVersionName());
}

// Zeroes the head: first null, depth 0, sequence 0.
void SinglyLinkedListBase::Initialize(SListHead* head)
{
    *head = SListHead{};
}

SListEntry* SinglyLinkedListBase::Push(SListHead* head, SListEntry* entry)
{
    std::lock_guard lock(m_mutex);
    SListEntry* previous = head->first;
    // The entry links to the old first entry before the head points at it.
    entry->next = previous;
    head->first = entry;
    ++head->depth;
    // Every push and pop bumps the sequence, so a push followed by a pop leaves it 2 higher.
    ++head->sequence;
    return previous;
}

SListEntry* SinglyLinkedListBase::Pop(SListHead* head)
{
    std::lock_guard lock(m_mutex);
    SListEntry* entry = head->first;
    // On an empty list the depth and sequence stay unchanged.
    if (entry == nullptr)
        return nullptr;
    head->first = entry->next;
    --head->depth;
    ++head->sequence;
    return entry;
}

class DllImportLibraryImpl
{
public:
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved symbol fails to open
    // and leaves the handle null. RTLD_LOCAL keeps its symbols out of the global scope.
    explicit DllImportLibraryImpl(const std::string& name) : m_handle(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~DllImportLibraryImpl()
    {
        // Only a loaded handle is closed; a failing close is traced with the dlerror text, or an
        // empty one.
        if (m_handle != nullptr && dlclose(m_handle) != 0)
        {
            const char* error = dlerror();
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "FreeLibrary() failed");
            Trace::WriteInfo("  winError: %s", error != nullptr ? error : "");
        }
    }
    DllImportLibraryImpl(const DllImportLibraryImpl&) = delete;
    DllImportLibraryImpl& operator=(const DllImportLibraryImpl&) = delete;

    void* m_handle;
};

// The shared pointer lets copies share one handle; the last copy destroyed closes it.
DllImportLibrary::DllImportLibrary(const std::string& name) : m_impl(std::make_shared<DllImportLibraryImpl>(name))
{}

DllImportLibrary::~DllImportLibrary() = default;

bool DllImportLibrary::IsLoaded() const
{
    return m_impl->m_handle != nullptr;
}

bool DllImportFunctionCore::GetAddress(const DllImportLibrary& library, const std::string& functionName)
{
    // An unloaded library leaves m_address as it was.
    if (!library.IsLoaded())
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", ORRIN_FUNCTION, "Library not loaded");
        Trace::WriteInfo("  functionName: %s", functionName);
        return false;
    }
    // dlsym answers null for a missing symbol, so the result is false.
    m_address = dlsym(library.m_impl->m_handle, functionName.c_str());
    return m_address != nullptr;
}

std::string GetErrorText(int errorCode)
{
    char buffer[2048];
    // the GNU form: answers either buffer or a static text
    std::string text = strerror_r(errorCode, buffer, sizeof(buffer));
    // Drops trailing white space, such as a final line feed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

std::uint32_t GetWindowsVersion()
{
    return 0;
}

std::string GetWindowsVersionName()
{
    // The version is always 0, so this name is the only one returned.
    if (GetWindowsVersion() != 0)
        ORRIN_THROW_NOT_REACHED();
    return "(Unknown)";
}
}
