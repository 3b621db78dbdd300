/*
 * Connects the tests to the running servers: it prepares the process's trust settings, builds
 * upload configs, wraps them as command JSON and reads back what reached the disk. Ports, paths
 * and certificate files come from the shared TestServers settings. A test picks a protocol by
 * name, uploads with the resulting config, then compares the remote folder with what it sent.
 */
#include "tests/real_servers/real_servers.hpp"

#include <cstdlib>

namespace orvane::testing {

namespace fs = std::filesystem;

void trust_test_ca() {
    const TestServers& servers = TestServers::get();
    ::setenv("SSL_CERT_FILE", servers.value("ORVANE_TEST_CA_FILE").c_str(), 1);
    ::setenv("SSL_CERT_DIR", servers.value("ORVANE_TEST_EMPTY_CERT_DIR").c_str(), 1);
}

transfer::UploadConfig server_config(const std::string& protocol, const RemoteFolder& remote,
                                     const fs::path& local) {
    if (protocol == "sftp") {
        return sftp_config(remote.path().string(), local.string());
    }
    // The part after the dash names the server: "sftp-dropbear" asks sftp_server for "dropbear".
    if (protocol.starts_with("sftp-")) {
        return sftp_config(sftp_server(protocol.substr(5)), remote, local.string());
    }
    // Starts from the SFTP config for the fields both kinds share, then replaces host, protocol
    // and port.
    transfer::UploadConfig config = sftp_config(remote.ftp_path(), local.string());
    // The certificate names localhost.
    config.host = "localhost";
    config.protocol = transfer::parse_protocol(protocol);
    config.port = TestServers::get().port(protocol == "ftps" ? "ORVANE_TEST_FTPS_PORT"
                                                             : "ORVANE_TEST_FTP_PORT");
    return config;
}

nlohmann::json command_arguments(const transfer::UploadConfig& config) {
    // The protocol is dereferenced below, so it must be set.
    return {{"config",
             {{"host", config.host},
              {"username", config.username},
              {"password", config.password},
              {"port", config.port},
              {"protocol", std::string(transfer::protocol_key(*config.protocol))},
              {"remote_path", config.remote_path},
              {"local_path", config.local_path},
              {"accept_new_host_key", config.accept_new_host_key},
              {"connections", config.connections}}}};
}

std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    // With the error code, a root that cannot be opened gives an empty map instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(root).string()] = read_file(entry.path());
        }
    }
    return files;
}

}  // namespace orvane::testing
