// SPDX-License-Identifier: GPL-3.0-or-later
#include "series_test_support.h"

// Table rows name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "workbook/series_analysis.h"

#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

using series_test::absent;
using series_test::ExpectedSeries;
using SA = SeriesAnalysis;

// --- worked examples -------------------------------------------------------------------------

class WorkedExamples : public ::testing::TestWithParam<ExpectedSeries> {};

// One body serves both tables, Table and EdgeCases, so a new example needs only a new row. The
// suite's prefix in the test name tells which table a failing row belongs to.
TEST_P(WorkedExamples, GiveTheRecord) {
    series_test::expect_series(GetParam());
}

// The key is the reduced title, followed by "|" and the reduced edition if there is one: "ZQ
// COMICS" on "星屑の庭" gives 星屑の庭|zqcomics. Season titles rank by season times 1000000 plus volume,
// so season 2 volume 3 is 2000003; a season without a number counts as 1. The season stays in the
// display name from season 2 on but never enters these keys. A row marked absent expects no
// record, and "星屑の庭 2021" shows that the same title can get one once a missing volume is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table,
    WorkedExamples,
    ::testing::Values(
        ExpectedSeries{.title = "星屑の庭 3", .display_name = "星屑の庭", .volume = 3, .key = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 3 / 作 山田", .display_name = "星屑の庭", .volume = 3, .key = "星屑の庭"},
        ExpectedSeries{
            .title = "Star Road Vol.5", .display_name = "Star Road", .volume = 5, .key = "starroad", .prefix = "Vol."},
        ExpectedSeries{.title = "Star Road volume 12",
                       .display_name = "Star Road",
                       .volume = 12,
                       .key = "starroad",
                       .prefix = "VOLUME"},
        ExpectedSeries{
            .title = "星屑の庭 第3巻", .display_name = "星屑の庭", .volume = 3, .key = "星屑の庭", .prefix = "第…巻"},
        ExpectedSeries{
            .title = "星屑の庭 巻ノ4", .display_name = "星屑の庭", .volume = 4, .key = "星屑の庭", .prefix = "巻ノ"},
        ExpectedSeries{.title = "星屑の庭 #7", .display_name = "星屑の庭", .volume = 7, .key = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 シーズン2 3",
                       .display_name = "星屑の庭 シーズン2",
                       .volume = 3,
                       .key = "星屑の庭",
                       .prefix = "シーズン2-",
                       .rank = 2000003,
                       .legacy = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 [シーズン] - 3",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .key = "星屑の庭",
                       .rank = 1000003,
                       .legacy = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 3 (はるかコミックス)",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "はるかコミックス",
                       .edition_label = "はるかコミックス",
                       .key = "星屑の庭|はるかコミックス"},
        ExpectedSeries{.title = "星屑の庭 3 はるかコミックス 105",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "はるかコミックス",
                       .edition_label = "はるかコミックス",
                       .key = "星屑の庭|はるかコミックス"},
        ExpectedSeries{.title = "星屑の庭 3 (ZQ COMICS)",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "ZQ COMICS",
                       .edition_label = "ZQ COMICS",
                       .key = "星屑の庭|zqcomics"},
        ExpectedSeries{.title = "星屑の庭 3 KCDX 1234",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "KCDX",
                       .edition_label = "KCDX",
                       .key = "星屑の庭|kcdx"},
        ExpectedSeries{.title = "星屑の庭 新装版 3",
                       .display_name = "星屑の庭 新装版",
                       .volume = 3,
                       .edition_label = "新装版",
                       .key = "星屑の庭新装版|新装版"},
        ExpectedSeries{.title = "星屑の庭 3 完全版 デラックス",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "完全版 デラックス",
                       .edition_label = "完全版 デラックス",
                       .key = "星屑の庭|完全版デラックス"},
        ExpectedSeries{.title = "星屑の庭 はるか文芸コレクション 12",
                       .display_name = "はるか文芸コレクション",
                       .volume = 12,
                       .key = "はるか文芸コレクション",
                       .legacy = "星屑の庭 はるか文芸コレクション",
                       .work_title = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 [ ] 星屑の庭 3", .display_name = "星屑の庭", .volume = 3, .key = "星屑の庭"},
        absent("星屑の庭 2021"),
        ExpectedSeries{.title = "星屑の庭 2021",
                       .allow_without_volume = true,
                       .display_name = "星屑の庭 2021",
                       .key = "星屑の庭2021"},
        absent("はるか文庫 12"),
        absent("星屑の庭 ワクワク!コミックス 3"),
        ExpectedSeries{.title = "星屑の庭 山田太郎/著",
                       .allow_without_volume = true,
                       .display_name = "星屑の庭",
                       .key = "星屑の庭"},
        absent("星屑の庭 山田太郎/著")));

// --- edge cases of the analysis --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    EdgeCases,
    WorkedExamples,
    ::testing::Values(
        // 150 is the largest trailing volume.
        ExpectedSeries{.title = "星屑の庭 150", .display_name = "星屑の庭", .volume = 150, .key = "星屑の庭"},
        absent("星屑の庭 151"),
        // Explicit markers have no such limit.
        ExpectedSeries{.title = "星屑の庭 第151巻",
                       .display_name = "星屑の庭",
                       .volume = 151,
                       .key = "星屑の庭",
                       .prefix = "第…巻"},
        // The only number follows the imprint: its serial number, no volume.
        absent("星屑の庭 はるかコミックス 12"),
        ExpectedSeries{.title = "星屑の庭 はるかコミックス 12",
                       .allow_without_volume = true,
                       .display_name = "星屑の庭",
                       .imprint = "はるかコミックス",
                       .edition_label = "はるかコミックス",
                       .key = "星屑の庭|はるかコミックス"},
        // A marker at the very start leaves the whole title as the name.
        ExpectedSeries{.title = "Vol.3 星屑の庭",
                       .display_name = "Vol.3 星屑の庭",
                       .volume = 3,
                       .key = "vol3星屑の庭",
                       .prefix = "Vol."},
        // Seasons of one work share the key; a later season outranks every earlier volume.
        ExpectedSeries{.title = "星屑の庭 シーズン1 9",
                       .display_name = "星屑の庭",
                       .volume = 9,
                       .key = "星屑の庭",
                       .rank = 1000009,
                       .legacy = "星屑の庭"},
        ExpectedSeries{.title = "星屑の庭 シーズン2 1",
                       .display_name = "星屑の庭 シーズン2",
                       .volume = 1,
                       .key = "星屑の庭",
                       .prefix = "シーズン2-",
                       .rank = 2000001,
                       .legacy = "星屑の庭"},
        // KCDX glued to コミックス keeps the whole label; with a space it is KCDX.
        ExpectedSeries{.title = "星屑の庭 3 KCDXコミックス",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "KCDXコミックス",
                       .edition_label = "KCDXコミックス",
                       .key = "星屑の庭|kcdxコミックス"},
        ExpectedSeries{.title = "星屑の庭 3 KCDX コミックス",
                       .display_name = "星屑の庭",
                       .volume = 3,
                       .imprint = "KCDX コミックス",
                       .edition_label = "KCDX",
                       .key = "星屑の庭|kcdx"},
        // A statement with the name before the role stays in the title (the volume is still read).
        ExpectedSeries{.title = "星屑の庭 3 /山田太郎著", .display_name = "星屑の庭", .volume = 3, .key = "星屑の庭"},
        // Absent or empty input.
        absent(""),
        absent("", true),
        absent("   ", true),
        // A name of separators alone has no identity.
        absent("!!! ・・・", true)));

// The ranks are 1000009 for season 1 volume 9 and 2000001 for season 2 volume 1, while the plain
// title has just its volume, 99. Comparing volumes alone would put the first volume of season 2
// before all of them.
TEST(SeriesInfo, SeasonsOfOneWorkShareTheKeyAndOrderByRank) {
    const auto s1 = SA::_series_info("星屑の庭 シーズン1 9");
    const auto s2 = SA::_series_info("星屑の庭 シーズン2 1");
    const auto plain = SA::_series_info("星屑の庭 99");
    // The records are optional, so they are asserted together before any of them is dereferenced.
    ASSERT_TRUE(s1 && s2 && plain);
    EXPECT_EQ(s1->key, s2->key);
    EXPECT_EQ(s1->key, plain->key);
    EXPECT_GT(s2->series_rank, s1->series_rank);
    EXPECT_GT(s2->series_rank, plain->series_rank);
}

// The keys are 星屑の庭, 星屑の庭|はるかコミックス and 星屑の庭新装版|新装版. In the last one the edition appears on both
// sides of the bar, since it stands before the volume and is therefore part of the base title too.
TEST(SeriesInfo, EditionsAndImprintsSplitTheSeries) {
    const auto plain = SA::_series_info("星屑の庭 3");
    const auto comics = SA::_series_info("星屑の庭 3 (はるかコミックス)");
    const auto renewed = SA::_series_info("星屑の庭 新装版 3");
    ASSERT_TRUE(plain && comics && renewed);
    EXPECT_NE(plain->key, comics->key);
    EXPECT_NE(plain->key, renewed->key);
    EXPECT_NE(comics->key, renewed->key);
}

// The second argument allows a title without a volume. Such a record keeps the name with its
// closing marks as the legacy name, so that data stored under the older form can still be matched.
// Its rank of -1 sorts before volume 0 and up.
TEST(SeriesInfo, NonVolumeNameKeepsThePreviousFormAsLegacy) {
    const auto info = SA::_series_info("星屑の庭!!", true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "星屑の庭");
    EXPECT_EQ(info->legacy_display_name, "星屑の庭!!");
    EXPECT_EQ(info->volume, std::nullopt);
    EXPECT_EQ(info->series_rank, -1);
}

TEST(SeriesInfo, JsonCarriesTheStoredKeys) {
    const auto info = SA::_series_info("星屑の庭 はるか文芸コレクション 12");
    ASSERT_TRUE(info);
    const auto j = series_info_to_json(*info);
    // The dump is compared as text, which pins the order of the fields as well as their names and
    // values. A change in order fails here even if the JSON means the same.
    EXPECT_EQ(j.dump(),
              R"({"key":"はるか文芸コレクション","display_name":"はるか文芸コレクション","volume":12,"imprint":"",)"
              R"("edition_label":"","volume_filter_prefix":"","title":"星屑の庭 はるか文芸コレクション 12",)"
              R"("series_rank":12,"legacy_display_name":"星屑の庭 はるか文芸コレクション","volume_in_series":true,)"
              R"("work_title":"星屑の庭"})");
    const auto none = SA::_series_info("星屑の庭", true);
    ASSERT_TRUE(none);
    // A missing volume is written as null and stays in the object. The legacy name,
    // volume_in_series and work_title are left out altogether when the record has nothing to say
    // there, so a reader must cope with their absence.
    EXPECT_EQ(series_info_to_json(*none).dump(),
              R"({"key":"星屑の庭","display_name":"星屑の庭","volume":null,"imprint":"","edition_label":"",)"
              R"("volume_filter_prefix":"","title":"星屑の庭","series_rank":-1})");
}

// --- text helpers ----------------------------------------------------------------------------

TEST(NormalizeText, AppliesNfkcAndCollapsesWhiteSpace) {
    EXPECT_EQ(SA::_normalize_text(""), "");
    // The ideographic space U+3000 and the tab next to it become one plain space, and white space
    // at both ends goes.
    EXPECT_EQ(SA::_normalize_text("  a\u3000\t b  "), "a b");
    EXPECT_EQ(SA::_normalize_text("ＡＢＣ１／（２）"), "ABC1/(2)");
    // The half-width letter and its separate voicing mark are composed into one character, so five
    // input characters become four.
    EXPECT_EQ(SA::_normalize_text("ｶﾞｯｺｳ"), "ガッコウ");
}

// The value is normalized and compared without case, so " ✓ ", "ｙｅｓ" and "１" count as ticks. It
// must then equal a tick word as a whole: "対象外" begins with one and "✓✓" repeats one, and both are
// refused.
TEST(IsChecked, AcceptsTheTickWords) {
    for (const char* v : {"対象", "1", "☑", "○", "✔", "✓", "yes", "YES", "True", " ✓ ", "ｙｅｓ", "１"})
        EXPECT_TRUE(SA::_is_checked(v)) << v;
    for (const char* v : {"", "0", "no", "false", "x", "✗", "済", "✓✓", "対象外", "2"})
        EXPECT_FALSE(SA::_is_checked(v)) << v;
}

// Input and expected text for the suites whose function maps one string to another: author
// removal, imprint, base title and non-volume base title.
struct TextRow {
    std::string input;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Failure messages then show the title instead of a dump of the object's bytes.
void PrintTo(const TextRow& r, std::ostream* os) {
    *os << r.input;
}

class TitleWithoutAuthor : public ::testing::TestWithParam<TextRow> {};

// The cut is made at a slash followed by a role word that stands alone, with a space or the end of
// the text after it. So "/ 編 …" goes along with everything behind it, a second statement included,
// while "/ 編集部" and "/ 著者 …" stay because the word runs on. A name before the role, or a slash
// inside "AB/CD", does not count as a statement either.
TEST_P(TitleWithoutAuthor, RemovesOnlyAStatementOpeningWithARoleWord) {
    EXPECT_EQ(SA::_title_without_author(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         TitleWithoutAuthor,
                         ::testing::Values(TextRow{"星屑の庭 3 / 作 山田", "星屑の庭 3"},
                                           TextRow{"星屑の庭 3 /原作 山田", "星屑の庭 3"},
                                           TextRow{"星屑の庭 3／監修 山田", "星屑の庭 3"},
                                           TextRow{"星屑の庭 3 ／ 著", "星屑の庭 3"},
                                           TextRow{"星屑の庭 3 / 編 山田 / 作 田中", "星屑の庭 3"},
                                           TextRow{"星屑の庭 3 / 山田太郎著", "星屑の庭 3 / 山田太郎著"},
                                           TextRow{"星屑の庭 3 / 編集部", "星屑の庭 3 / 編集部"},
                                           TextRow{"星屑の庭 3 / 著者 山田", "星屑の庭 3 / 著者 山田"},
                                           TextRow{"AB/CD 3", "AB/CD 3"},
                                           TextRow{"", ""}));

// --- volume structure ------------------------------------------------------------------------

struct VolumeRow {
    std::string title;
    // Without a value the row expects no volume at all, and the fields below it are not looked at.
    std::optional<int> volume;
    VolumeKind kind = VolumeKind::volume;
    std::size_t position = 0; // byte offset
    // Season, base and prefix are compared only when the kind is season; other rows leave them at
    // their defaults.
    int season = 0;
    std::string base;
    std::string prefix;
};

void PrintTo(const VolumeRow& r, std::ostream* os) {
    *os << r.title;
}

// Explicit markers are tried before a trailing number, so "#7" wins over anything later in the
// title. A trailing number is judged only once: in "星屑の庭 3 2019" the last candidate is 2019, which
// is no volume, and the search does not fall back to the 3. The words refused before a number are
// also matched at the end of a longer word, as in "偉人伝記 5", but KC must stand alone: "KCX 3" is
// volume 3.
class VolumeStructure : public ::testing::TestWithParam<VolumeRow> {};

TEST_P(VolumeStructure, IsReadByTheFirstRuleThatApplies) {
    const VolumeRow& r = GetParam();
    const auto vm = SA::_volume_match_info(r.title);
    // The plain number and the full match must agree for every row, the ones without a volume
    // included.
    EXPECT_EQ(SA::_extract_volume_number(r.title), r.volume);
    if (!r.volume) {
        EXPECT_FALSE(vm.has_value());
        return;
    }
    ASSERT_TRUE(vm.has_value());
    EXPECT_EQ(vm->kind, r.kind);
    EXPECT_EQ(vm->volume, *r.volume);
    // What the offset points at depends on the rule. For a trailing number it is the white space
    // before it: "星屑の庭 3" gives 12, the end of the name. For a marker it is the marker's first
    // byte: "星屑の庭 第3号" gives 13. For a season it is the volume's first digit: 12 + 1 + 12 bytes of
    // シーズン + 1 for the season number + 1 space is 27. Code that cuts the title at this offset has
    // to allow for that.
    EXPECT_EQ(vm->position, r.position);
    // The base is the title before the season, without the space. Season 1 has an empty prefix,
    // whether its number is written or not, so its volumes are labelled like those of a work
    // without seasons; season 2 gives "シーズン2-".
    if (r.kind == VolumeKind::season) {
        EXPECT_EQ(vm->season, r.season);
        EXPECT_EQ(vm->base, r.base);
        EXPECT_EQ(vm->prefix, r.prefix);
    }
}

// "星屑の庭" is 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    VolumeStructure,
    ::testing::Values(VolumeRow{"星屑の庭 3", 3, VolumeKind::volume, 12},
                      VolumeRow{"星屑の庭 第 3 巻", 3, VolumeKind::volume, 13},
                      VolumeRow{"星屑の庭 第3号", 3, VolumeKind::volume, 13},
                      VolumeRow{"Star Road volume 12", 12, VolumeKind::volume, 10},
                      VolumeRow{"Xvolume 2", 2, VolumeKind::volume, 1}, // no word boundary needed before Volume
                      VolumeRow{"Xvol.2 3", 3, VolumeKind::volume, 6},  // but before Vol: the trailing 3 is read
                      VolumeRow{"Star VOL 4 end", 4, VolumeKind::volume, 5},
                      // Marker order: Volume, Vol, 巻ノ, 巻, #, 第.
                      VolumeRow{"X Vol.2 Volume 5", 5, VolumeKind::volume, 8},
                      VolumeRow{"星屑の庭 #7 第3巻", 7, VolumeKind::volume, 13},
                      VolumeRow{"星屑の庭 第3巻 巻ノ4", 4, VolumeKind::volume, 21},
                      VolumeRow{"星屑の庭 巻 5", 5, VolumeKind::volume, 13},
                      // Trailing number: the last candidate wins, and it must be a volume.
                      VolumeRow{"星屑の庭 3 2", 2, VolumeKind::volume, 14},
                      VolumeRow{"星屑の庭 3 2019", std::nullopt},
                      VolumeRow{"星屑の庭 3巻", std::nullopt},
                      VolumeRow{"星屑の庭3", std::nullopt},
                      VolumeRow{"星屑の庭 3.5", std::nullopt},
                      VolumeRow{"星屑の庭 0", 0, VolumeKind::volume, 12},
                      // Words that make the number something else than a volume.
                      VolumeRow{"星屑 新書 5", std::nullopt},
                      VolumeRow{"星屑 選書 5", std::nullopt},
                      VolumeRow{"星屑文庫 5", std::nullopt},
                      VolumeRow{"星屑の庭 KC 3", std::nullopt},
                      VolumeRow{"星屑の庭 kc 3", std::nullopt},
                      VolumeRow{"星屑の庭 KC DX 3", std::nullopt},
                      VolumeRow{"星屑 コミック 5", std::nullopt},
                      VolumeRow{"星屑 シリーズ 5", std::nullopt},
                      VolumeRow{"くまの絵本 5", std::nullopt},
                      VolumeRow{"偉人伝記 5", std::nullopt},
                      VolumeRow{"むしずかん 5", std::nullopt},
                      VolumeRow{"むし図鑑 5", std::nullopt},
                      VolumeRow{"こども情報版 5", std::nullopt},
                      VolumeRow{"星屑の庭 KCX 3", 3, VolumeKind::volume, 16},
                      // The imprint's own serial number is cut away before the trailing number is looked for.
                      VolumeRow{"星屑の庭 3 はるかコミックス 105", 3, VolumeKind::volume, 12},
                      VolumeRow{"星屑の庭 はるかコミックス 12", std::nullopt},
                      VolumeRow{"星屑の庭 3 ジャンプ・コミックス 105", 3, VolumeKind::volume, 12},
                      // Seasons.
                      VolumeRow{"星屑の庭 シーズン2 3", 3, VolumeKind::season, 27, 2, "星屑の庭", "シーズン2-"},
                      VolumeRow{"星屑の庭 シーズン 2 - 3", 3, VolumeKind::season, 30, 2, "星屑の庭", "シーズン2-"},
                      VolumeRow{"星屑の庭 シーズン2ー3", 3, VolumeKind::season, 29, 2, "星屑の庭", "シーズン2-"},
                      VolumeRow{"星屑の庭 [シーズン] - 3", 3, VolumeKind::season, 30, 1, "星屑の庭", ""},
                      VolumeRow{
                          "星屑の庭 [ シーズン 3 ] ー 12", 12, VolumeKind::season, 36, 3, "星屑の庭", "シーズン3-"},
                      VolumeRow{"星屑の庭 シーズン1 10", 10, VolumeKind::season, 27, 1, "星屑の庭", ""},
                      VolumeRow{"星屑の庭 シーズン2 34x", 34, VolumeKind::season, 27, 2, "星屑の庭", "シーズン2-"},
                      VolumeRow{"星屑の庭 シーズン2", std::nullopt},
                      // An author statement is removed first.
                      VolumeRow{"星屑の庭 3 / 作 山田 2", 3, VolumeKind::volume, 12},
                      VolumeRow{"", std::nullopt}));

// --- imprint, edition label and key ----------------------------------------------------------

class Imprint : public ::testing::TestWithParam<TextRow> {};

// The result keeps the title's own spelling, such as kcdxコミックス in lower case, but runs of white
// space shrink to one space. The order of the rules matters more than the position in the title:
// in "角川文庫 KCDX" the later word wins. Within the generic rule the leftmost match is taken, so "A
// COMICS B COMICS" gives "A COMICS".
TEST_P(Imprint, IsFoundByTheFirstRuleThatApplies) {
    EXPECT_EQ(SA::_extract_imprint(GetParam().input), GetParam().expected);
}

// A character that cannot belong to a label, such as the slash in "はるか/コミックス", cuts it off and
// leaves the bare word. "ZQCOMICS" without a space also falls back to コミックス, whereas a lower-case
// "comics" after a mere volume number gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    Imprint,
    ::testing::Values(TextRow{"日本の歴史 3 (学習歴史まんが)", "歴史まんが"},
                      TextRow{"歴史まんが KCDX 3", "歴史まんが"},
                      TextRow{"星屑 KCDX 12", "KCDX"},
                      TextRow{"星屑 kcdxコミックス 3", "kcdxコミックス"},
                      TextRow{"星屑 KCDX  コミックス 3", "KCDX コミックス"},
                      TextRow{"星屑 3 講談社文庫", "講談社文庫"},
                      TextRow{"星屑 3 小学館文庫", "小学館文庫"},
                      TextRow{"星屑 3 集英社文庫", "集英社文庫"},
                      TextRow{"星屑 3 双葉文庫", "双葉文庫"},
                      TextRow{"星屑 3 中公文庫", "中公文庫"},
                      TextRow{"星屑 3 角川文庫", "角川文庫"},
                      TextRow{"星屑 3 はるか文庫", ""},
                      TextRow{"星屑 3 完全版　　デラックス", "完全版 デラックス"},
                      TextRow{"星屑 3 完全版デラックス", ""},
                      TextRow{"星屑 3 Band journal book", "Band journal book"},
                      // Special imprints come before comics labels, and in their own order.
                      TextRow{"角川文庫 KCDX", "KCDX"},
                      TextRow{"ジャンプ・コミックス 講談社文庫", "講談社文庫"},
                      TextRow{"星屑 3 ジャンプ・コミックス", "ジャンプ・コミックス"},
                      TextRow{"星屑 3 少年サンデーコミックス", "少年サンデーコミックス"},
                      TextRow{"星屑 3 講談社コミックス", "講談社コミックス"},
                      TextRow{"星屑 3 (Jump Comics)", "Jump Comics"},
                      TextRow{"講談社コミックス ジャンプ・コミックス", "ジャンプ・コミックス"},
                      // Generic labels: a word before COMICS, or up to 32 characters glued to コミックス.
                      TextRow{"星屑 3 (ZQ COMICS)", "ZQ COMICS"},
                      TextRow{"星屑 3 (Z'Q COMICS)", "Z'Q COMICS"},
                      TextRow{"Black Cat 7 (Sunrise comics)", "Sunrise comics"},
                      TextRow{"A COMICS B COMICS", "A COMICS"},
                      TextRow{"星屑 3 (はるかコミックス)", "はるかコミックス"},
                      TextRow{"星屑 3 まんがタイムKRコミックス", "まんがタイムKRコミックス"},
                      TextRow{"星屑 ワクワク!コミックス 3", "ワクワク!コミックス"},
                      // Only the bare word: the generic label.
                      TextRow{"星屑 3 はるか/コミックス", "コミックス"},
                      TextRow{"星屑 コミックス 3", "コミックス"},
                      TextRow{"星屑 ZQCOMICS 3", "コミックス"},
                      TextRow{"星屑 3 comics", ""},
                      TextRow{"星屑の庭 3", ""},
                      TextRow{"", ""}));

// The limit counts characters, not bytes: 32 times "あ" is 96 bytes in UTF-8. Of the 33 in the
// title the first is dropped, since the label has to touch the word コミックス at its end.
TEST(Imprint, GenericLabelIsAtMostThirtyTwoCharactersBeforeTheWord) {
    std::string a33;
    for (int i = 0; i < 33; ++i)
        a33 += "あ";
    std::string a32;
    for (int i = 0; i < 32; ++i)
        a32 += "あ";
    EXPECT_EQ(SA::_extract_imprint("星屑 " + a33 + "コミックス"), a32 + "コミックス");
}

struct EditionRow {
    std::string title;
    // Three cases: no value lets the function look for the imprint in the title, a text is used as
    // given, and an empty text means that the caller found none.
    std::optional<std::string> imprint;
    std::string expected;
};

void PrintTo(const EditionRow& r, std::ostream* os) {
    *os << r.title;
}

class EditionLabel : public ::testing::TestWithParam<EditionRow> {};

// An imprint passed in takes precedence over a KCDX in the title, and its white space is tidied
// first. With an empty one, KCDX is still recognized from the title and written in capitals, even
// where the title has "kcdx".
TEST_P(EditionLabel, JoinsImprintAndMarkers) {
    const EditionRow& r = GetParam();
    // The view points into the row's own string, so nothing is copied and the row must outlive the
    // call.
    const std::optional<std::string_view> imprint =
        r.imprint ? std::optional<std::string_view>(*r.imprint) : std::nullopt;
    EXPECT_EQ(SA::_edition_label(r.title, imprint), r.expected);
}

// The markers come out in a fixed order, whatever their order in the title: "新装版 完全版" and "完全版
// 新装版" both give "完全版 新装版", so two spellings do not split a series. A marker already contained in
// the imprint is not added again, as with "はるか新装版". A title whose label is KCDX gets no markers at
// all.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    EditionLabel,
    ::testing::Values(EditionRow{"星屑 新装版 3", std::nullopt, "新装版"},
                      EditionRow{"星屑 完全版 新装版 3", std::nullopt, "完全版 新装版"},
                      EditionRow{"星屑 新装版 完全版 3", std::nullopt, "完全版 新装版"},
                      EditionRow{"星屑 ワイド版 カラー版 廉価版 コンビニ版 文庫版 愛蔵版",
                                 std::nullopt,
                                 "文庫版 愛蔵版 ワイド版 カラー版 廉価版 コンビニ版"},
                      EditionRow{"星屑 3 (はるかコミックス) 新装版", std::nullopt, "はるかコミックス 新装版"},
                      EditionRow{"星屑 3 完全版 デラックス", std::nullopt, "完全版 デラックス"},
                      EditionRow{"星屑 KCDX 3 新装版", std::nullopt, "KCDX"},
                      EditionRow{"星屑 KCDXコミックス 3", std::nullopt, "KCDXコミックス"},
                      EditionRow{"星屑 3", std::string("はるかコミックス"), "はるかコミックス"},
                      EditionRow{"星屑 3", std::string(" ZQ　 COMICS "), "ZQ COMICS"},
                      EditionRow{"星屑 kcdx 3", std::string(""), "KCDX"},
                      EditionRow{"星屑 KCDX 3", std::string("はるかコミックス"), "はるかコミックス"},
                      EditionRow{"星屑 新装版 3", std::string("はるか新装版"), "はるか新装版"},
                      EditionRow{"星屑 3", std::nullopt, ""},
                      EditionRow{"", std::nullopt, ""}));

// A serial number is dropped only if the key is KCDX followed by digits up to the end; "KCDX 12a"
// and "xkcdx 12" keep theirs. The dot, the middle dot and five kinds of dash go, but the
// exclamation mark stays. In the last list the literals are split after \x0b and \x1c because a
// hex escape would otherwise swallow the digits 12.
TEST(EditionKey, DropsCaseSeparatorsAndKcdxSerials) {
    EXPECT_EQ(SA::_edition_key(""), "");
    EXPECT_EQ(SA::_edition_key("はるかコミックス"), "はるかコミックス");
    EXPECT_EQ(SA::_edition_key("ZQ COMICS"), "zqcomics");
    EXPECT_EQ(SA::_edition_key("ＺＱ　ＣＯＭＩＣＳ"), "zqcomics");
    EXPECT_EQ(SA::_edition_key("KCDX 1234"), "kcdx");
    EXPECT_EQ(SA::_edition_key("KCDX1234"), "kcdx");
    EXPECT_EQ(SA::_edition_key("KCDX"), "kcdx");
    EXPECT_EQ(SA::_edition_key("KCDX 12a"), "kcdx12a");
    EXPECT_EQ(SA::_edition_key("xkcdx 12"), "xkcdx12");
    EXPECT_EQ(SA::_edition_key("完全版 デラックス"), "完全版デラックス");
    EXPECT_EQ(SA::_edition_key("ジャンプ・コミックス"), "ジャンプコミックス");
    EXPECT_EQ(SA::_edition_key("A.B-C‐D—E－F―G"), "abcdefg");
    EXPECT_EQ(SA::_edition_key("ワクワク!コミックス"), "ワクワク!コミックス");
    // Any white space may stand between KCDX and its serial number, the control separators included.
    for (const char* label : {"KCDX\x0b"
                              "12",
                              "KCDX\x1c"
                              "12",
                              "KCDX\u0085"
                              "12",
                              "KCDX\u3000"
                              "12"})
        EXPECT_EQ(SA::_edition_key(label), "kcdx") << label;
}

// The check expects a finished edition key, not a label, which is why the inputs go through
// _edition_key first. "COMICS" and "Comics" meet in one key there. An empty key means no edition
// and is not generic.
TEST(EditionKey, GenericKeysAreThoseOfTheBareComicsWords) {
    EXPECT_TRUE(SA::_is_generic_edition_key(SA::_edition_key("コミックス")));
    EXPECT_TRUE(SA::_is_generic_edition_key(SA::_edition_key("COMICS")));
    EXPECT_TRUE(SA::_is_generic_edition_key(SA::_edition_key("Comics")));
    EXPECT_FALSE(SA::_is_generic_edition_key(SA::_edition_key("ZQ COMICS")));
    EXPECT_FALSE(SA::_is_generic_edition_key(""));
}

// The bar is written only when there is an edition key, so a plain series has just its title key.
// An empty title still keeps the bar, which stops "|新装版" from being taken for a series of that
// name. The exclamation mark disappears from the title part here, although an edition key would
// keep it.
TEST(SeriesIdentityKey, JoinsTitleKeyAndEditionKey) {
    EXPECT_EQ(SA::_series_identity_key("星屑の庭", ""), "星屑の庭");
    EXPECT_EQ(SA::_series_identity_key("星屑 の庭!", "ZQ COMICS"), "星屑の庭|zqcomics");
    EXPECT_EQ(SA::_series_identity_key("ＳＴＡＲ", "KCDX 3"), "star|kcdx");
    EXPECT_EQ(SA::_series_identity_key("", "新装版"), "|新装版");
}

// --- display names ---------------------------------------------------------------------------

class BaseTitle : public ::testing::TestWithParam<TextRow> {};

TEST_P(BaseTitle, IsTheCanonicalTextBeforeTheVolume) {
    EXPECT_EQ(SA::_extract_base_title(GetParam().input), GetParam().expected);
}

// A title repeated after "[ ]" is reduced to its first half if the two differ in case at most;
// "ほしの庭" is another text, so that title stays whole. The different heart signs, and the 〓 that can
// stand in for one, become ♡, and "番外" is completed to "番外編", so that catalogue variants share one
// display name.
INSTANTIATE_TEST_SUITE_P(Rows,
                         BaseTitle,
                         ::testing::Values(TextRow{"星屑の庭 3", "星屑の庭"},
                                           TextRow{"星屑の庭 [ ] 星屑の庭 3", "星屑の庭"},
                                           TextRow{"星屑の庭 [] ほしの庭 3", "星屑の庭 [] ほしの庭"},
                                           TextRow{"Star Road [ ] STAR ROAD", "Star Road"},
                                           TextRow{"恋♥の庭 3", "恋♡の庭"},
                                           TextRow{"恋❤の〓庭 3", "恋♡の♡庭"},
                                           TextRow{"星屑の庭 シーズン2 3", "星屑の庭 シーズン2"},
                                           TextRow{"星屑の庭 シーズン1 3", "星屑の庭"},
                                           TextRow{"Vol.3 星屑の庭", "Vol.3 星屑の庭"},
                                           TextRow{"星屑の庭 番外 2", "星屑の庭 番外編"},
                                           TextRow{"星屑の庭", "星屑の庭"}));

class NonVolumeBaseTitle : public ::testing::TestWithParam<TextRow> {};

// Here the name stands before the slash and the role after it, the form that _title_without_author
// leaves alone. The role need only begin the text after the slash, so "/編集部" is cut as well. A
// slash with spaces around it and the name behind it is kept.
TEST_P(NonVolumeBaseTitle, DropsAuthorAndImprintTails) {
    EXPECT_EQ(SA::_extract_non_volume_base_title(GetParam().input), GetParam().expected);
}

// An imprint is cut from the end only if it is a longer word ending in a label word, with or
// without a serial number: "はるか新書 2021" goes. "文庫" alone, an imprint in parentheses and "ZQ
// COMICS" with its space remain part of the title. The closing "!!" is kept here too; only the
// white space behind it goes.
INSTANTIATE_TEST_SUITE_P(Rows,
                         NonVolumeBaseTitle,
                         ::testing::Values(TextRow{"星屑の庭 山田太郎/著", "星屑の庭"},
                                           TextRow{"星屑の庭 山田 太郎/作 絵 田中", "星屑の庭"},
                                           TextRow{"星屑の庭 上 山田 太郎/作", "星屑の庭 上"},
                                           TextRow{"星屑の庭 山田太郎/編集部", "星屑の庭"},
                                           TextRow{"星屑の庭 / 山田太郎", "星屑の庭 / 山田太郎"},
                                           TextRow{"星屑の庭 はるかコミックス 12", "星屑の庭"},
                                           TextRow{"星屑の庭 はるかCOMICS", "星屑の庭"},
                                           TextRow{"星屑の庭 ZQ COMICS", "星屑の庭 ZQ COMICS"},
                                           TextRow{"星屑の庭 はるか文庫", "星屑の庭"},
                                           TextRow{"星屑の庭 はるか新書 2021", "星屑の庭"},
                                           TextRow{"星屑の庭 (はるか文庫)", "星屑の庭 (はるか文庫)"},
                                           TextRow{"星屑の庭 文庫", "星屑の庭 文庫"},
                                           TextRow{"星屑の庭!! ", "星屑の庭!!"},
                                           TextRow{"", ""}));

// --- seasons and collections -----------------------------------------------------------------

TEST(SeasonSeriesInfo, OnlyForSeasonTitles) {
    // A plain volume is no season, and a season without a volume gives no record either, so the
    // caller has to go on to the other rules.
    EXPECT_FALSE(SA::_season_series_info("星屑の庭 3"));
    EXPECT_FALSE(SA::_season_series_info("星屑の庭 シーズン2"));
    EXPECT_FALSE(SA::_season_series_info("! シーズン2 3")); // the base is nothing but separators
    // The imprint behind the volume enters the key but not the display name. The rank is 2 *
    // 1000000 + 3.
    const auto info = SA::_season_series_info("星屑の庭 シーズン2 3 (はるかコミックス)");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "星屑の庭 シーズン2");
    EXPECT_EQ(info->imprint, "はるかコミックス");
    EXPECT_EQ(info->key, "星屑の庭|はるかコミックス");
    EXPECT_EQ(info->series_rank, 2000003);
}

struct CollectionRow {
    std::string title;
    // False by default, so a row holding only a title states that no collection is found.
    bool found = false;
    std::string series;
    int volume = 0;
    std::string work;
};

void PrintTo(const CollectionRow& r, std::ostream* os) {
    *os << r.title;
}

class NumberedCollection : public ::testing::TestWithParam<CollectionRow> {};

// In "work collection number" the number counts within the collection, so the collection becomes
// the series and the work goes to work_title.
TEST_P(NumberedCollection, MakesTheCollectionTheSeries) {
    const CollectionRow& r = GetParam();
    const auto info = SA::_series_field_volume_info(r.title);
    // Asserted so that the record is read below only if it exists; a row that expects none ends
    // here.
    ASSERT_EQ(info.has_value(), r.found);
    if (!r.found)
        return;
    EXPECT_EQ(info->display_name, r.series);
    EXPECT_EQ(info->volume, r.volume);
    EXPECT_EQ(info->work_title, r.work);
    EXPECT_TRUE(info->volume_in_series);
    // The legacy name is work and collection joined by one space, which is the text before the
    // number and thus the name the title had when it was not split.
    EXPECT_EQ(info->legacy_display_name, r.work + " " + r.series);
    EXPECT_EQ(info->volume_filter_prefix, "");
}

// The number must have one to three digits and stand alone: 100 is accepted, while 1234 and "3巻"
// are not. Text may follow it, as the 上 after "名作SELECTION 1" shows. A volume word before the
// collection goes to the collection, not to the work: "上 はるかセレクション". In "はるか選集 はるか・選集 3" the
// middle dot drops out of the key, so both halves become はるか選集 and there is no separate work to
// name.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    NumberedCollection,
    ::testing::Values(
        CollectionRow{"星屑の庭 はるか文芸コレクション 12", true, "はるか文芸コレクション", 12, "星屑の庭"},
        CollectionRow{"星屑の庭 ほしライブラリー 2", true, "ほしライブラリー", 2, "星屑の庭"},
        CollectionRow{"星屑の庭 ほしライブラリ 2", true, "ほしライブラリ", 2, "星屑の庭"},
        CollectionRow{"星屑の庭 ほし Library 7", true, "ほし Library", 7, "星屑の庭"},
        CollectionRow{"星屑の庭 名作SELECTION 1 上", true, "名作SELECTION", 1, "星屑の庭"},
        CollectionRow{"星屑の庭 世界の名作選集 100", true, "世界の名作選集", 100, "星屑の庭"},
        CollectionRow{"星屑の庭 はるか叢書 3 / 作 山田", true, "はるか叢書", 3, "星屑の庭"},
        CollectionRow{"星屑の庭 上 はるかセレクション 5", true, "上 はるかセレクション", 5, "星屑の庭"},
        CollectionRow{"星屑の庭 AコレクションBコレクション 4", true, "AコレクションBコレクション", 4, "星屑の庭"},
        // The collection word alone is no collection name.
        CollectionRow{"星屑の庭 コレクション 3"},
        // Four digits, no number, or a number not standing alone.
        CollectionRow{"星屑の庭 はるか叢書 1234"},
        CollectionRow{"星屑の庭 はるか叢書"},
        CollectionRow{"星屑の庭 はるか叢書 3巻"},
        // Work and collection with one key.
        CollectionRow{"はるか選集 はるか・選集 3"},
        // No work title before it.
        CollectionRow{"はるかコレクション 3"},
        CollectionRow{""}));

// The author statement is removed for the search only; the record keeps the title as it came in.
// The key holds the collection without the work, so different works of one collection fall into
// the same series.
TEST(NumberedCollection, KeepsTheWholeTitleWithItsAuthor) {
    const auto info = SA::_series_info("銀の月 世界名作ライブラリー 21 / 作 山田花子");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "銀の月 世界名作ライブラリー 21 / 作 山田花子");
    EXPECT_EQ(info->key, "世界名作ライブラリー");
}

} // namespace
} // namespace shelfwise
