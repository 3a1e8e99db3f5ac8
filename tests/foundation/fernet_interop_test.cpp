// SPDX-License-Identifier: GPL-3.0-or-later
// Tokens made here decrypt in an independent Fernet implementation (python3-cryptography) and the
// other way round, so configurations written by other Fernet implementations stay readable.

#include "temp_data_folder.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/password_encryptor.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

// Runs another Fernet implementation as a child process and checks that it and the code here can
// read each other's tokens. run collects the child's standard output, expects exit status 0 and
// strips the line end; oracle builds its command from a mode, a key and an argument. Plain texts
// cross in hex both ways, so neither the shell nor the output encoding can change them.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), n);
    EXPECT_EQ(::pclose(p), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the index in range: byte 0xe5 gives 14 and 5, thus "e5", while a
    // negative char would index before the table.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The arguments go in unquoted. This works because keys and tokens are base64url and plain texts
// are hex, which hold nothing special to the shell.
std::string oracle(const std::string& mode, const std::string& key, const std::string& arg) {
    return run("/usr/bin/python3 " SHELFWISE_SOURCE_DIR "/tests/foundation/fernet_oracle.py " + mode + " " + key + " " +
               arg);
}

TEST(FernetInteropTest, BothWays) {
    testing::TempDataFolder folder;
    PasswordEncryptor enc;
    // The constructor has made the key file by now, so the child gets the same key that enc uses.
    const std::string key = platform::read_file(enc.key_path());
    for (const std::string& plain :
         std::vector<std::string>{"hunter2", "パスワード１２３", std::string(100, 'x'), "a"}) {
        const std::string ours = enc.encrypt(plain);
        EXPECT_EQ(oracle("decrypt", key, ours), hex(plain)) << plain;
        const std::string theirs = oracle("encrypt", key, hex(plain));
        EXPECT_EQ(enc.decrypt(theirs), plain) << theirs;
    }
    // A key made by the other implementation serves here as well.
    const std::string their_key = run("/usr/bin/python3 -c 'from cryptography.fernet import Fernet; "
                                      "print(Fernet.generate_key().decode())'");
    const auto parsed = fernet::parse_key(their_key);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(fernet::decrypt(*parsed, oracle("encrypt", their_key, hex("図書館"))), "図書館");
}

} // namespace
} // namespace shelfwise
