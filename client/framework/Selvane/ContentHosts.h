#pragma once

#include <string>

namespace Selvane
{
// The content servers that serve the settings file itself; every other address
// comes from that file. Each host is an origin, "scheme://name[:port]", so that
// a test or the demo can point one at a plain-HTTP server on loopback.
struct ContentHosts
{
    // The production content host; its name is what the backup host replaces.
    std::string content = "https://cdn.velmora.example";
    // Development and testing environments.
    std::string test = "http://test-cdn.velmora.example";
    // The cloud-testing environment.
    std::string cloudTest = "https://cloud-test-cdn.velmora.example";
    // Names the host to use in place of the production one when it fails.
    std::string backup = "https://backup.velmora.example";
    // The folder of the production content below the host.
    std::string contentFolder = "velmora";

    // The compiled defaults, each replaced by its environment variable when
    // that holds a well-formed value: VELMORA_CONTENT_HOST, VELMORA_TEST_CONTENT_HOST,
    // VELMORA_CLOUD_TEST_CONTENT_HOST, VELMORA_BACKUP_HOST (origins with http
    // or https) and VELMORA_CONTENT_FOLDER (one path segment).
    static ContentHosts FromEnvironment();
};

// The host part of an origin ("cdn.velmora.example" of "https://cdn.velmora.example").
std::string HostOf(const std::string& origin);
}
