// The similarity ratio against Python's difflib on generated pairs: the same value for every pair.

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <foundation/text.h>
#include <manager/catalog_text.h>

namespace shelfwise::catalog {
namespace {

// Small alphabets make long repeated blocks and ties, where the order of block search matters.
std::u32string random_text(std::mt19937& rng, const std::u32string& alphabet, int max_length) {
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
    const std::string input = ::testing::TempDir() + "ratio_pairs.json";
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

} // namespace
} // namespace shelfwise::catalog
