// SPDX-License-Identifier: GPL-3.0-or-later
// The similarity ratio against Python's difflib on generated pairs: the same value for every pair.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <foundation/text.h>
#include <manager/catalog_text.h>

namespace shelfwise::catalog {
namespace {

// A folder of the test's own for the oracle's input and script: the same test of another
// checkout on this machine may run at the same moment, and a shared file name let one run read
// the other's half-written input.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = ::testing::TempDir() + "ratio-oracle-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Small alphabets make long repeated blocks and ties, where the order of block search matters.
std::u32string random_text(std::mt19937& rng, const std::u32string& alphabet, int max_length) {
    // Length 0 is possible, so empty texts are compared too. The alphabet must have at least one
    // character, or size() - 1 wraps around.
    std::uniform_int_distribution<int> length(0, max_length);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::u32string out;
    for (int i = length(rng); i > 0; --i)
        out.push_back(alphabet[pick(rng)]);
    return out;
}

TEST(RatioOracle, SameAsDifflibWithoutAutojunk) {
    std::mt19937 rng(20240510);
    const std::u32string alphabets[] = {U"ab", U"abc", U"abcdefgh", U"星屑の庭月舟ほしくず", U"aａ1１ー"};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 400; ++i) {
        const auto& alphabet = alphabets[i % 5];
        const int max_length = i < 350 ? 12 : 260; // a few long ones (difflib's autojunk would kick in at 200)
        pairs.emplace_back(text::from_u32(random_text(rng, alphabet, max_length)),
                           text::from_u32(random_text(rng, alphabet, max_length)));
    }
    const ScratchFolder scratch;
    const std::string input = scratch.file("ratio_pairs.json");
    {
        nlohmann::json j = nlohmann::json::array();
        for (const auto& [a, b] : pairs)
            j.push_back({a, b});
        std::ofstream(input) << j.dump();
    }
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys,difflib\n"
        "pairs=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
        "print(json.dumps([difflib.SequenceMatcher(None,a,b,autojunk=False).ratio() for a,b in pairs]))' '" +
        input + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe))
        output += buf;
    ASSERT_EQ(pclose(pipe), 0) << output;
    const auto expected = nlohmann::json::parse(output);
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_DOUBLE_EQ(sequence_ratio(std::string_view(pairs[i].first), std::string_view(pairs[i].second)),
                         expected[i].get<double>())
            << "pair " << i << ": " << pairs[i].first << " / " << pairs[i].second;
    }
}

// The whole history match, written out in Python from the same rules, on generated queries and
// titles (kana of both kinds, full-width forms, punctuation, several words).
TEST(RatioOracle, FuzzyMatchSameAsAPythonRendering) {
    std::mt19937 rng(99);
    const std::u32string title_chars = U"ほしくずのにわホシクズノニワ星屑庭ＡＢａｂ12１ー・!  ";
    const std::u32string query_chars = U"ほしくずのにわホシクズ星屑ａＢb1２ー ";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 600; ++i)
        pairs.emplace_back(text::from_u32(random_text(rng, query_chars, 9)),
                           text::from_u32(random_text(rng, title_chars, 18)));
    const ScratchFolder scratch;
    const std::string input = scratch.file("fuzzy_pairs.json");
    {
        nlohmann::json j = nlohmann::json::array();
        for (const auto& [q, t] : pairs)
            j.push_back({q, t});
        std::ofstream(input) << j.dump();
    }
    const std::string script = R"PY(
import difflib, json, sys, unicodedata
def form(v):
    v = unicodedata.normalize("NFKC", v).casefold()
    v = "".join(chr(ord(c) - 0x60) if 0x30A1 <= ord(c) <= 0x30F6 else c for c in v)
    return "".join(c for c in v if c.isalnum())
def match(q, t):
    hay = form(t)
    for word in q.split():
        needle = form(word)
        if not needle or needle in hay:
            continue
        n = len(needle)
        if n < 4:
            return False
        if not any(difflib.SequenceMatcher(None, needle, hay[p:p + w], autojunk=False).ratio() >= 0.78
                   for w in (n - 1, n, n + 1) for p in range(0, len(hay) - w + 1)):
            return False
    return True
pairs = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps([match(q, t) for q, t in pairs]))
)PY";
    const std::string script_path = scratch.file("fuzzy_oracle.py");
    std::ofstream(script_path) << script;
    FILE* pipe = popen(("/usr/bin/python3 '" + script_path + "' '" + input + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe))
        output += buf;
    ASSERT_EQ(pclose(pipe), 0) << output;
    const auto expected = nlohmann::json::parse(output);
    ASSERT_EQ(expected.size(), pairs.size());
    int matches = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        matches += expected[i].get<bool>();
        EXPECT_EQ(fuzzy_matches(pairs[i].first, pairs[i].second), expected[i].get<bool>())
            << "query " << pairs[i].first << " / title " << pairs[i].second;
    }
    EXPECT_GT(matches, 60) << "the generated pairs should exercise both outcomes";
    EXPECT_LT(matches, 540);
}

} // namespace
} // namespace shelfwise::catalog
