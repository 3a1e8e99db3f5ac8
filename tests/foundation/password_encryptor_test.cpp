// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_data_folder.h"

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <foundation/errors.h>
#include <foundation/password_encryptor.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the Fernet functions against JSON vectors, and PasswordEncryptor against key files in a
// temporary data folder. load_vectors supplies the secrets, tokens and plain texts, and parse_time
// turns a vector's time into the number that fernet::encrypt takes. The fixture tests turn on the
// key file: constructing an encryptor makes the file or reads it, and encryptors that share it can
// read each other's tokens.
json load_vectors(const char* name) {
    std::ifstream in(std::string(SHELFWISE_TESTDATA_DIR) + "/fernet/" + name);
    return json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as seconds since the epoch.
std::uint64_t parse_time(const std::string& s) {
    // Fields are read by fixed position, so the text needs this exact layout; without a numeric
    // offset, substr or stoi throws.
    const int y = std::stoi(s.substr(0, 4)), mo = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
    const int h = std::stoi(s.substr(11, 2)), mi = std::stoi(s.substr(14, 2)), se = std::stoi(s.substr(17, 2));
    const int sign = s[19] == '-' ? -1 : 1;
    const int oh = std::stoi(s.substr(20, 2)), om = std::stoi(s.substr(23, 2));
    const auto days = std::chrono::sys_days(std::chrono::year(y) / mo / d).time_since_epoch().count();
    // Local time minus the offset gives UTC. In the example, 5777 days * 86400 + 4800 s of local
    // time + 25200 s for the -07:00 offset make 499162800.
    return static_cast<std::uint64_t>(days * 86400 + h * 3600 + mi * 60 + se - sign * (oh * 3600 + om * 60));
}

TEST(FernetTest, PublishedVectors) {
    for (const auto& v : load_vectors("generate.json")) {
        const auto key = fernet::parse_key(v["secret"].get<std::string>());
        ASSERT_TRUE(key);
        std::array<unsigned char, 16> iv{};
        for (std::size_t i = 0; i < 16; ++i)
            iv[i] = v["iv"][i].get<unsigned char>();
        // Time and IV are passed in rather than chosen inside, so the token is the same on each
        // run and can be compared as text.
        EXPECT_EQ(fernet::encrypt(*key, v["src"].get<std::string>(), parse_time(v["now"]), iv), v["token"]);
    }
    for (const auto& v : load_vectors("verify.json")) {
        const auto key = fernet::parse_key(v["secret"].get<std::string>());
        ASSERT_TRUE(key);
        EXPECT_EQ(fernet::decrypt(*key, v["token"].get<std::string>()), v["src"].get<std::string>());
    }
    int refused = 0;
    for (const auto& v : load_vectors("invalid.json")) {
        const auto key = fernet::parse_key(v["secret"].get<std::string>());
        ASSERT_TRUE(key);
        const std::string desc = v["desc"];
        // Our tokens carry no expiry, so these two are valid here.
        const bool age_only = desc == "expired TTL" || desc == "far-future TS (unacceptable clock skew)";
        EXPECT_EQ(fernet::decrypt(*key, v["token"].get<std::string>()).has_value(), age_only) << desc;
        refused += age_only ? 0 : 1;
    }
    // The count makes the test fail if the vector file loses entries, which the loop alone would
    // not notice.
    EXPECT_EQ(refused, 9);
}

TEST(FernetTest, Base64IsStrict) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"}) {
        const auto enc = fernet::base64url_encode(s);
        EXPECT_EQ(enc.size() % 4, 0u);
        EXPECT_EQ(fernet::base64url_decode(enc), s) << enc;
    }
    // The bits of fb ff split into 62, 63 and 60, which are "-", "_" and "8"; one = fills the
    // group of four.
    EXPECT_EQ(fernet::base64url_encode("\xfb\xff"), "-_8=");
    // These have missing, short, excess or misplaced padding, data after the padding, the standard
    // alphabet's + and /, or a line end.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "+/8=", "Zm9v\n", "=Zg="})
        EXPECT_FALSE(fernet::base64url_decode(bad)) << bad;
    EXPECT_FALSE(fernet::parse_key("c2hvcnQ="));                                      // too short
    EXPECT_FALSE(fernet::parse_key("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=x")); // trailing data
}

class PasswordEncryptorTest : public ::testing::Test {
protected:
    testing::TempDataFolder folder_;
    fs::path key_path() const { return folder_.data() / ".secret_key"; }
};

TEST_F(PasswordEncryptorTest, FirstStartMakesHiddenOwnerOnlyKey) {
    PasswordEncryptor enc;
    EXPECT_EQ(enc.key_path(), key_path());
    const std::string key = platform::read_file(key_path());
    // 32 key bytes take 44 characters in padded base64.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(fernet::parse_key(key));
    EXPECT_TRUE(platform::is_hidden(key_path()));
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string token = enc.encrypt("p@ss 日本語");
    // A token starts with the version byte 0x80 and a 64-bit big-endian time whose high bytes are
    // zero today, which encodes as this prefix.
    EXPECT_EQ(token.rfind("gAAAAA", 0), 0u);
    EXPECT_EQ(enc.decrypt(token), "p@ss 日本語");
    // A second instance reuses the key file unchanged.
    PasswordEncryptor again;
    EXPECT_EQ(again.decrypt(token), "p@ss 日本語");
    EXPECT_EQ(platform::read_file(key_path()), key);
}

TEST_F(PasswordEncryptorTest, EmptyPlainAndForeignTexts) {
    PasswordEncryptor enc;
    EXPECT_EQ(enc.encrypt(""), "");
    EXPECT_EQ(enc.decrypt(""), "");
    const std::string a = enc.encrypt("secret"), b = enc.encrypt("secret");
    // Each call uses a new IV, so equal plain texts give different tokens and tokens can't be
    // compared to find equal passwords.
    EXPECT_NE(a, b);
    EXPECT_EQ(enc.decrypt(a), "secret");
    EXPECT_EQ(enc.decrypt(b), "secret");
    EXPECT_EQ(enc.decrypt("plainpassword"), "plainpassword"); // a legacy plain password
    // What can't be decrypted comes back byte for byte, even if it begins like a token or isn't
    // valid UTF-8; no exception tells the caller.
    EXPECT_EQ(enc.decrypt("gAAAAA-broken"), "gAAAAA-broken");
    EXPECT_EQ(enc.decrypt("\xff\xfe"), "\xff\xfe");
}

TEST_F(PasswordEncryptorTest, TokenOfReplacedKeyComesBackUnchanged) {
    std::string token;
    {
        PasswordEncryptor enc;
        token = enc.encrypt("1234");
    }
    // With the file gone, the next constructor makes a new key. The old token fails its signature
    // check under that key, so decrypt returns the token itself.
    fs::remove(key_path());
    PasswordEncryptor fresh;
    EXPECT_EQ(fresh.decrypt(token), token);
}

TEST_F(PasswordEncryptorTest, BadKeyFilesFailConstruction) {
    // No encryptor has run yet, so the test makes the data folder itself.
    fs::create_directories(folder_.data());
    const std::vector<std::string> garbage = {"", "not a key", std::string(44, 'A') + "x", "c2hvcnQ="};
    // A key file that exists but is bad, even an empty one, must raise an error; a new key put in
    // its place could not open earlier tokens.
    for (const auto& g : garbage) {
        platform::write_file_atomically(key_path(), g);
        EXPECT_THROW(PasswordEncryptor(), AppError) << g;
    }
    // A line end added by hand is forgiven.
    const std::string key = fernet::generate_key();
    platform::write_file_atomically(key_path(), key + "\n");
    EXPECT_NO_THROW(PasswordEncryptor());

    // A key "file" that cannot be read.
    fs::remove(key_path());
    // A directory at this path makes reading fail even for root, which a change of file mode would
    // not.
    fs::create_directories(key_path());
    try {
        PasswordEncryptor enc;
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_NE(std::string(e.what()).find(".secret_key"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(folder_.root().string()), std::string::npos); // file name only
    }
}

TEST_F(PasswordEncryptorTest, FolderThatCannotBeMadeFails) {
    platform::write_file_atomically(folder_.root() / "blocker", "x");
    // blocker is a regular file, so no folder for the key can be made beneath it. The path given
    // here is used instead of the one in the data folder.
    EXPECT_THROW(PasswordEncryptor(folder_.root() / "blocker" / ".secret_key"), AppError);
}

} // namespace
} // namespace shelfwise
