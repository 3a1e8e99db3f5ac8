// SPDX-License-Identifier: GPL-3.0-or-later
// Library sheet titles made fit for spreadsheet programs: forbidden characters, the 31-unit
// limit counted in UTF-16, cuts beside surrogate pairs, and names that already fit unchanged.

#include "excel_test_support.h"

#include <set>

#include <foundation/text.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>
#include <workbook/sheet_names.h>
#include <xlsx/workbook.h>

namespace shelfwise::testing {
namespace {

const std::string LONG_NAME = "東京都みなと区立中央図書館分館こどもとしょしつ"; // 23 characters
const std::string LONGER = LONG_NAME + "第二分室";                              // 27

// Every title must be accepted by the xlsx layer, fit in 31 UTF-16 units, and the three of
// one library must differ and share their library part.
void expect_valid_titles(const std::string& library) {
    const OutputSheetNames names = ExcelManager::output_sheet_names(library);
    xlsx::Workbook book;
    for (const std::string* title : {&names.history, &names.loans, &names.reservations}) {
        EXPECT_LE(utf16_length(*title), 31u) << *title;
        EXPECT_TRUE(text::is_valid_utf8(*title)) << library;
        EXPECT_NO_THROW(book.create_sheet(*title)) << *title;
    }
    const std::string part = "【" + sheet_library_part(library) + "】";
    EXPECT_EQ(names.history, part + "読書履歴");
    EXPECT_EQ(names.loans, part + "近日返却分");
    EXPECT_EQ(names.reservations, part + "予約");
}

TEST(SheetNames, LibraryPartReplacesForbiddenCharactersAndKeepsNamesThatFit) {
    struct Case {
        std::string library;
        std::string part;
    };
    const Case cases[] = {
        // Names that already fit: the titles of every earlier version.
        {"中央図書館", "中央図書館"},
        {"中央|図書館", "中央|図書館"},
        {"Minato 'Lib'", "Minato 'Lib'"},
        {"一二三四五六七八九十一二三四五六七八九十一二三四", "一二三四五六七八九十一二三四五六七八九十一二三四"},
        {LONG_NAME, LONG_NAME},
        // Each forbidden character becomes its full-width form.
        {"a/b", "a／b"},
        {"a\\b", "a＼b"},
        {"a:b", "a：b"},
        {"a*b", "a＊b"},
        {"a?b", "a？b"},
        {"a[b]", "a［b］"},
        {"みなと/区:立*図書館", "みなと／区：立＊図書館"},
        // Control characters go.
        {"中央\t図書館\n", "中央図書館"},
        // 24 units exactly, an emoji counting two.
        {"😀" + std::string(22, 'x'), "😀" + std::string(22, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sheet_library_part(c.library), c.part) << c.library;
        expect_valid_titles(c.library);
    }
    const OutputSheetNames names = ExcelManager::output_sheet_names("【みなと/区:立*図書館】");
    EXPECT_EQ(names.reservations, "【【みなと／区：立＊図書館】】予約");
    const OutputSheetNames bare = ExcelManager::output_sheet_names("");
    EXPECT_EQ(bare.history, "読書履歴");
    EXPECT_EQ(bare.loans, "近日返却分");
    EXPECT_EQ(bare.reservations, "予約");
}

TEST(SheetNames, LongNamesAreCutToOneLibraryPartWithATagOfTheWholeName) {
    const std::string cut = sheet_library_part(LONGER);
    EXPECT_EQ(utf16_length(cut), SHEET_LIBRARY_PART_LIMIT);
    EXPECT_EQ(text::slice(cut, 0, 19), text::slice(LONGER, 0, 19));
    EXPECT_EQ(text::slice(cut, 19, 20), "～");
    // Pinned: workbooks written under a cut name are found again only while the cut stays.
    EXPECT_EQ(ExcelManager::output_sheet_names(LONG_NAME + "第二分室").loans,
              "【東京都みなと区立中央図書館分館こどもと～89d8】近日返却分");
    expect_valid_titles(LONGER);

    // Two long names sharing their head, and long names with forbidden characters or emoji
    // where the cut falls: all valid, none the same as another.
    const std::vector<std::string> names = {
        LONGER,
        LONG_NAME + "第三分室",
        "東京都みなと/区立中央図書館分館こどもとしょしつ:本館",
        std::string(18, 'a') + "😀😀😀😀", // the pair would end at unit 20: left out whole
        std::string(17, 'a') + "😀😀😀😀", // the pair ends at unit 19: kept
        std::string(40, 'b') + "[]",
    };
    std::set<std::string> parts;
    for (const auto& name : names) {
        const std::string part = sheet_library_part(name);
        EXPECT_LE(utf16_length(part), SHEET_LIBRARY_PART_LIMIT) << name;
        EXPECT_TRUE(parts.insert(part).second) << name << " -> " << part;
        expect_valid_titles(name);
    }
    EXPECT_EQ(text::slice(sheet_library_part(names[3]), 0, 19), std::string(18, 'a') + "～");
    EXPECT_EQ(text::slice(sheet_library_part(names[4]), 0, 19), std::string(17, 'a') + "😀～");
    EXPECT_EQ(text::slice(sheet_library_part(names[2]), 0, 7), "東京都みなと／");
}

class SheetNamesInWorkbook : public DataFolderTest {};

// The readers find the sheets by the program's suffixes, which the library part never eats:
// the candidate regeneration, a second update and the manager window's catalogue.
TEST_F(SheetNamesInWorkbook, ReadersFindTheSheetsOfANameTheyHadToChange) {
    const std::string library = "みなと/区:立*" + LONGER;
    const OutputSheetNames names = ExcelManager::output_sheet_names(library);
    ExcelManager em;
    for (int update = 1; update <= 2; ++update) {
        em.update_excel({loan("1001", "星屑の庭 1", "2099/5/20"), loan("1001", "星屑の庭 2", "2099/5/21")},
                        {reservation("1001", "月の舟 3", "予約中", "2")},
                        {"1001"},
                        library);
        // 星屑の庭 from the loans and history, 月の舟 from the reservation.
        EXPECT_EQ(em.last_candidate_count, 2) << update;
    }
    const xlsx::Workbook book = read(em.excel_path);
    EXPECT_EQ(
        book.sheet_names(),
        (std::vector<std::string>{
            ExcelManager::CANDIDATE_SHEET_NAME, names.reservations, names.loans, names.history, names.want_list}));

    const catalog::Catalog catalog = catalog::load_catalog(em.get_read_path(library));
    EXPECT_EQ(catalog.loans.size(), 2u);
    ASSERT_EQ(catalog.reservations.size(), 1u);
    EXPECT_EQ(catalog.reservations[0].title, "月の舟 3");
    EXPECT_FALSE(catalog.history.empty());
    std::set<std::string> series;
    for (const auto& entry : catalog.candidates)
        series.insert(entry.key.substr(0, entry.key.find('|')));
    EXPECT_EQ(series, (std::set<std::string>{"星屑の庭", "月の舟"}));
}

} // namespace
} // namespace shelfwise::testing
