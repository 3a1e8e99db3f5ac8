// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any bytes as config.json and as the key file. Loading must end in a
// configuration (the defaults for a damaged file), saving it again must succeed or report false,
// and reading its passwords must give text or nothing; no input may crash or leak.
//
// Input: the key file's bytes, a NUL, then the configuration file's bytes. Without a NUL the whole
// input is the configuration and the key file is a valid key, so most runs reach the parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <foundation/config_manager.h>
#include <foundation/password_encryptor.h>

namespace {

const std::filesystem::path& data_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "shelfwise-config-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        ::setenv("LOCALAPPDATA", pattern.c_str(), 1);
        static std::string root;
        root = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return std::filesystem::path(pattern) / "Shelfwise";
    }();
    return folder;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string good_key = shelfwise::fernet::generate_key();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view key = nul == std::string_view::npos ? std::string_view(good_key) : input.substr(0, nul);
    const std::string_view config = nul == std::string_view::npos ? input : input.substr(nul + 1);

    const auto& folder = data_folder();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    write(folder / ".secret_key", key);
    write(folder / "config.json", config);

    std::optional<shelfwise::ConfigManager> manager;
    try {
        manager.emplace();
    } catch (const std::exception&) {
        return 0; // a key file that is no key is refused when the store is made
    }
    shelfwise::Config loaded = manager->load_config();
    (void)manager->get_decrypted_users(loaded);
    if (loaded.contains("email") && loaded["email"].is_object() && loaded["email"].contains("gmail_password") &&
        loaded["email"]["gmail_password"].is_string())
        (void)manager->get_decrypted_password(loaded["email"]["gmail_password"].get<std::string>());
    (void)manager->has_unverified_users(loaded);
    if (manager->save_config(loaded)) {
        // What was saved loads again as a valid configuration.
        shelfwise::ConfigManager again;
        (void)again.load_config();
        if (!again.config_valid)
            std::abort();
    }
    return 0;
}
