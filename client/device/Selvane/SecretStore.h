#pragma once

#include <memory>
#include <optional>
#include <string>

namespace Selvane
{
// Where the client keeps what only the user may read back: the stored login
// password, the web-device id. On the desktop target this would be the
// user's protected store; here each secret is a file of its own that only the
// user can read (mode 0600, in a folder of mode 0700), apart from the engine's
// user defaults. Values are never traced.
class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    // Empty when the secret is absent or unreadable.
    virtual std::string Load(const std::string& name) = 0;
    // False when it could not be written; the old value then stays whole.
    virtual bool Save(const std::string& name, const std::string& value) = 0;
    virtual void Erase(const std::string& name) = 0;
};

// The secrets under "<folder>/secrets/". Names are the system's own keys
// (letters, digits and "_"); any other name is refused.
class UserFileSecretStore : public ISecretStore
{
public:
    explicit UserFileSecretStore(std::string folder);

    std::string Load(const std::string& name) override;
    bool Save(const std::string& name, const std::string& value) override;
    void Erase(const std::string& name) override;

private:
    std::optional<std::string> PathOf(const std::string& name) const;
    std::string m_folder;
};

// The store of this installation: under the engine's writable folder.
std::shared_ptr<ISecretStore> WritableFolderSecretStore();
}
