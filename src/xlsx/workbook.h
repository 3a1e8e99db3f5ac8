// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The in-memory workbook model: what the reader fills and the writer consumes.
//
// Rows and columns are 1-based everywhere (A1 is row 1, column 1). Colours are six hexadecimal
// digits "RRGGBB" in upper case; an empty colour means "automatic / not set". What a file holds
// that this model has no place for (charts, images, comments, tables, themes, ...) is not modelled
// but kept: a workbook read from a file remembers that file (Workbook::source), and writing it
// carries every sheet whose content was not changed over from it part for part, with everything
// those sheets refer to (see xlsx.h).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shelfwise::xlsx {

namespace detail {
struct PackageSource;
struct SheetSource;
} // namespace detail

// ---------------------------------------------------------------------------------------------
// Limits of the file format.

inline constexpr int MAX_ROWS = 1048576;
inline constexpr int MAX_COLUMNS = 16384;
inline constexpr std::size_t MAX_SHEET_TITLE_LENGTH = 31; // in UTF-16 code units, as spreadsheet programs count

// ---------------------------------------------------------------------------------------------
// Cell references.

struct CellRef {
    int row = 1;
    int col = 1;

    bool operator==(const CellRef&) const = default;
};

// A rectangle of cells; first <= last in both directions once normalised.
struct CellRange {
    CellRef first;
    CellRef last;

    bool operator==(const CellRange&) const = default;
    bool contains(CellRef ref) const;
};

// "A" for 1, "Z" for 26, "AA" for 27 ... "XFD" for 16384. Throws ValueError outside 1..MAX_COLUMNS.
std::string column_letters(int col);
// "C10" for {10, 3}; absolute markers ("$C$10") are accepted by the parsers and ignored.
std::string to_string(CellRef ref);
// "A3:U10", or "C10" for a one-cell range.
std::string to_string(const CellRange& range);
// Throws ValueError on malformed text or a reference beyond the sheet limits.
CellRef parse_cell_ref(std::string_view text);
CellRange parse_range(std::string_view text);
// Space-separated ranges as in a selection or a validation: "C5 C9 C12:C14".
std::vector<CellRange> parse_ranges(std::string_view text);
std::string to_string(const std::vector<CellRange>& ranges);

// ---------------------------------------------------------------------------------------------
// Values.

// A date and time without time zone. Files keep times to the millisecond, so a microsecond
// value that is not a whole number of milliseconds is rounded when read back.
struct DateTime {
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    bool operator==(const DateTime&) const = default;
    auto operator<=>(const DateTime&) const = default;
    // "2024-05-10 13:45:00" (with ".123456" when microsecond is non-zero).
    std::string to_string() const;
};

enum class CellType : std::uint8_t { Empty, Text, Number, Boolean, DateTime, Formula, Error };

// One cell's value. A formula keeps its expression (without the leading "=") and the value the
// spreadsheet program last computed for it (its cached value: empty, text, number, boolean or
// error). Empty text is the empty cell: CellValue::text("") is Empty.
class CellValue {
public:
    CellValue() = default;
    static CellValue text(std::string s);
    static CellValue number(double v);
    static CellValue boolean(bool v);
    static CellValue date_time(const DateTime& v);
    // expression without "=" (a leading "=" is removed); cached must not itself be a formula.
    static CellValue formula(std::string expression);
    static CellValue formula(std::string expression, const CellValue& cached);
    // An error value such as "#N/A" or "#DIV/0!".
    static CellValue error(std::string code);

    CellType type() const { return type_; }
    bool is_empty() const { return type_ == CellType::Empty; }
    bool is_text() const { return type_ == CellType::Text; }
    bool is_number() const { return type_ == CellType::Number; }
    bool is_boolean() const { return type_ == CellType::Boolean; }
    bool is_date_time() const { return type_ == CellType::DateTime; }
    bool is_formula() const { return type_ == CellType::Formula; }
    bool is_error() const { return type_ == CellType::Error; }

    // Accessors for the matching type; each throws ValueError when the type differs.
    const std::string& as_text() const;      // Text
    double as_number() const;                // Number
    bool as_boolean() const;                 // Boolean
    const DateTime& as_date_time() const;    // DateTime
    const std::string& formula_text() const; // Formula: the expression without "="
    const std::string& error_code() const;   // Error
    // For a formula its cached value, for anything else the value itself.
    CellValue cached() const;

    // The value as a spreadsheet shows it in a cell with the general format, formulas by their
    // cached value: "" for empty, the text itself, numbers in the shortest form that reads back
    // exactly and without a fraction when whole ("5", "5.25", "1e+20"), "TRUE"/"FALSE", date-times
    // as DateTime::to_string(), error codes as they are ("#N/A").
    std::string to_display_text() const;

    bool operator==(const CellValue& other) const;

private:
    // In this order the two types fill the date-time's padding: a sheet holds many cells.
    DateTime date_time_;
    CellType type_ = CellType::Empty;
    CellType cached_type_ = CellType::Empty; // formulas only
    double number_ = 0;                      // Number, Boolean (0/1), cached number or boolean
    std::string text_;                       // Text, Error code, formula expression
    // Formulas with a cached text or error code only; shared by copies, as it never changes.
    std::shared_ptr<const std::string> cached_;
};

// ---------------------------------------------------------------------------------------------
// Styles.

struct Font {
    std::string name = "Calibri";
    double size = 11;
    bool bold = false;
    bool italic = false;
    std::string color; // "RRGGBB", empty = automatic

    bool operator==(const Font&) const = default;
};

// The pattern fills of the format; Solid shows fg_color, the others draw fg_color over bg_color.
enum class FillPattern {
    None,
    Solid,
    MediumGray,
    DarkGray,
    LightGray,
    DarkHorizontal,
    DarkVertical,
    DarkDown,
    DarkUp,
    DarkGrid,
    DarkTrellis,
    LightHorizontal,
    LightVertical,
    LightDown,
    LightUp,
    LightGrid,
    LightTrellis,
    Gray125,
    Gray0625,
};

struct Fill {
    FillPattern pattern = FillPattern::None;
    std::string fg_color; // "RRGGBB"; for a solid fill this is the colour shown
    std::string bg_color;

    bool operator==(const Fill&) const = default;
};

enum class BorderStyle {
    None,
    Thin,
    Medium,
    Dashed,
    Dotted,
    Thick,
    Double,
    Hair,
    MediumDashed,
    DashDot,
    MediumDashDot,
    DashDotDot,
    MediumDashDotDot,
    SlantDashDot,
};

struct BorderSide {
    BorderStyle style = BorderStyle::None;
    std::string color; // "RRGGBB", empty = automatic

    bool operator==(const BorderSide&) const = default;
};

struct Borders {
    BorderSide left;
    BorderSide right;
    BorderSide top;
    BorderSide bottom;

    bool operator==(const Borders&) const = default;
};

enum class HorizontalAlignment { General, Left, Center, Right, Fill, Justify, CenterContinuous, Distributed };
// Default: not set (the spreadsheet shows it at the bottom); Bottom: set explicitly.
enum class VerticalAlignment { Default, Top, Center, Bottom, Justify, Distributed };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::General;
    VerticalAlignment vertical = VerticalAlignment::Default;
    bool wrap_text = false;

    bool operator==(const Alignment&) const = default;
};

inline constexpr std::string_view GENERAL_FORMAT = "General";
inline constexpr std::string_view TEXT_FORMAT = "@";

struct Style {
    Font font;
    Fill fill;
    Borders borders;
    Alignment alignment;
    // The number format code: "General", "@" (text), "0.00", "yyyy/mm/dd", ... Built-in formats
    // read from a file are given by their code, as in the list of built-in formats.
    std::string number_format = std::string(GENERAL_FORMAT);

    bool operator==(const Style&) const = default;
    bool is_default() const;
};

struct StyleHash {
    std::size_t operator()(const Style& style) const noexcept;
};

// True when a number format code shows a date or time (built-in date codes, or custom codes with
// d, m, y, h or s outside quotes, escapes and brackets).
bool is_date_format(std::string_view number_format);

// ---------------------------------------------------------------------------------------------
// Sheet content.

// Cells share their styles: a cell holds a pointer to an immutable Style (null = default style).
using StylePtr = std::shared_ptr<const Style>;

struct Cell {
    int col = 1;
    CellValue value;
    StylePtr style; // null: default style

    const Style& style_or_default() const;
};

struct Row {
    std::vector<Cell> cells;      // sorted by column, no duplicates
    std::optional<double> height; // points; absent = the sheet's default row height

    const Cell* find(int col) const;
};

struct ColumnInfo {
    std::optional<double> width; // spreadsheet width units exactly as given (5.399, 13.498, 56 ...)
    bool hidden = false;

    bool operator==(const ColumnInfo&) const = default;
};

enum class ValidationType { List, Whole };
enum class ValidationOperator {
    Between,
    NotBetween,
    Equal,
    NotEqual,
    GreaterThan,
    LessThan,
    GreaterOrEqual,
    LessOrEqual
};
enum class ValidationErrorStyle { Stop, Warning, Information };

struct DataValidation {
    ValidationType type = ValidationType::List;
    ValidationOperator op = ValidationOperator::Between; // Whole only
    std::vector<CellRange> ranges;
    // As stored in the file, without "=": a quoted list "\"✓\"" or "\"a,b\"", a range "$A$1:$A$5",
    // or a number "1".
    std::string formula1;
    std::string formula2;
    bool allow_blank = true;
    bool show_input_message = true;
    bool show_error_message = true;
    ValidationErrorStyle error_style = ValidationErrorStyle::Stop;
    std::string error_title;
    std::string error_message;
    std::string prompt_title;
    std::string prompt;

    bool operator==(const DataValidation&) const = default;
};

// A conditional format with a formula rule: where the formula is true the cells get the fill
// (and font colour / bold when set).
struct ConditionalFormat {
    std::vector<CellRange> ranges;
    std::string formula; // without "="
    Fill fill;
    std::string font_color; // "RRGGBB", empty = unchanged
    bool font_bold = false;
    bool stop_if_true = false;
    int priority = 1;

    bool operator==(const ConditionalFormat&) const = default;
};

struct Selection {
    CellRef active_cell;
    std::vector<CellRange> ranges; // empty: just the active cell

    // Equal when they select the same: no ranges is the same as the active cell alone.
    bool operator==(const Selection& other) const;
};

// Parts of a sheet's XML that the model has no place for, kept as the file had them and written
// back when the sheet is rewritten: conditional formats other than formula rules (colour scales,
// data bars, icon sets, cell-value rules, ...), validations of the other types (decimal, date,
// time, text length, custom, any) and the sheet's extension list (x14 and later features). Their
// differential formats are those of the file they came from, so they are written only into a
// package made from that file (Workbook::source).
struct KeptSheetXml {
    std::vector<std::string> conditional_formatting; // whole <conditionalFormatting> elements
    std::vector<std::string> data_validations;       // <dataValidation> elements
    std::string ext_list;                            // the <extLst> element, empty when none

    bool empty() const { return conditional_formatting.empty() && data_validations.empty() && ext_list.empty(); }
    bool operator==(const KeptSheetXml&) const = default;
};

enum class Orientation { Default, Portrait, Landscape };

// Rows first to last (1-based, inclusive).
struct RowSpan {
    int first = 1;
    int last = 1;

    bool operator==(const RowSpan&) const = default;
};

inline constexpr int PAPER_A4 = 9; // the file format's number for A4 paper

struct PageSetup {
    Orientation orientation = Orientation::Default;
    std::optional<int> fit_to_width;  // pages across; 0 = as many as needed
    std::optional<int> fit_to_height; // pages down; 0 = as many as needed
    bool fit_to_page = false;         // the sheet's "fit to page" switch
    std::optional<int> paper_size;    // the format's paper number (PAPER_A4); absent: the printer's
    // Rows printed at the top of every page (the sheet's print titles). Columns repeated at the
    // left are not modelled: a file's print titles that repeat columns are read as absent here
    // and kept as the file has them while this stays absent.
    std::optional<RowSpan> repeat_rows;

    bool operator==(const PageSetup&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Worksheet

class Worksheet {
public:
    explicit Worksheet(std::string title);

    const std::string& title() const { return title_; }

    // Cells. Reading a missing cell gives the empty value / default style and creates nothing.
    const CellValue& value(int row, int col) const;
    const Style& style(int row, int col) const;
    const Cell* find_cell(int row, int col) const;
    // Creates the cell when missing. Rows and columns outside the sheet limits throw ValueError.
    Cell& cell(int row, int col);
    void set_value(int row, int col, CellValue value);
    // Styles equal by value share one StylePtr within the sheet.
    void set_style(int row, int col, const Style& style);
    void set_style(int row, int col, StylePtr style);
    // Replaces the cells of one row at once (sorted by column here; of two cells in the same
    // column the later one stays). Columns outside the sheet limits throw ValueError.
    void replace_row_cells(int row, std::vector<Cell> cells);
    // Writes the values into row max_row() + 1 from column 1; empty values leave gaps.
    void append_row(const std::vector<CellValue>& values);

    // Rows: index 0 is row 1. A row may exist without cells (only a height).
    const std::vector<Row>& rows() const { return rows_; }
    const Row* find_row(int row) const;
    // The highest row / column holding a cell (a value or a style); 0 for a sheet without cells.
    int max_row() const;
    int max_column() const;

    // Removes every cell and row height; merged ranges, validations, conditional formats and the
    // rest of the sheet's settings stay.
    void delete_all_rows();
    // Removes count rows from first on and moves the rows below up (cells and heights only).
    void delete_rows(int first, int count = 1);

    // Row heights in points.
    void set_row_height(int row, std::optional<double> height);
    std::optional<double> row_height(int row) const;
    double default_row_height = 15;

    // Columns: the map holds only columns with a setting.
    std::map<int, ColumnInfo> columns;
    void set_column_width(int col, double width);
    void set_column_hidden(int col, bool hidden);
    std::optional<double> column_width(int col) const;
    bool column_hidden(int col) const;

    std::vector<CellRange> merged_ranges;
    void merge_cells(const CellRange& range);

    std::vector<DataValidation> data_validations;
    // Listed and removed through the vector (erase_if on the formula, for example).
    std::vector<ConditionalFormat> conditional_formats;

    std::optional<CellRange> auto_filter;
    // The first cell of the scrolling part: D4 freezes rows 1-3 and columns A-C.
    std::optional<CellRef> freeze_panes;
    // The saved selection (in the pane that holds it when panes are frozen) and the view's
    // top-left cell.
    std::optional<Selection> selection;
    std::optional<CellRef> top_left_cell;

    PageSetup page_setup;
    bool hidden = false;

    KeptSheetXml kept;

    // The part this sheet was read from, with the sheet as it was read. While the sheet still
    // equals that state, writing it into a package made from the same file copies the part and
    // everything it refers to unchanged; null for a sheet made in memory.
    std::shared_ptr<const detail::SheetSource> source;

    // Compares the content; the source is not part of it.
    bool operator==(const Worksheet& other) const;
    // Compares what operator== compares except the rows (cells and row heights).
    bool same_settings(const Worksheet& other) const;
    // A sheet of the same title and settings without rows (and without a source): what
    // same_settings compares, at the cost of the settings alone.
    Worksheet settings_copy() const;

private:
    friend class Workbook;
    Row& row_for_write(int row);

    std::string title_;
    std::vector<Row> rows_;
    std::unordered_map<Style, StylePtr, StyleHash> style_pool_;
};

// ---------------------------------------------------------------------------------------------
// Workbook

class Workbook {
public:
    Workbook() = default;
    Workbook(const Workbook& other);
    Workbook& operator=(const Workbook& other);
    Workbook(Workbook&&) noexcept = default;
    Workbook& operator=(Workbook&&) noexcept = default;

    // Sheets in their order. References stay valid while the sheet exists, through reordering.
    std::size_t sheet_count() const { return sheets_.size(); }
    Worksheet& sheet(std::size_t index);
    const Worksheet& sheet(std::size_t index) const;
    // By exact title; throws ValueError when missing.
    Worksheet& sheet(std::string_view title);
    const Worksheet& sheet(std::string_view title) const;
    Worksheet* find_sheet(std::string_view title);
    const Worksheet* find_sheet(std::string_view title) const;
    std::optional<std::size_t> sheet_index(std::string_view title) const;
    std::vector<std::string> sheet_names() const;

    // Creates a sheet at index (default: at the end). Throws ValueError for an invalid title
    // (empty, longer than 31 UTF-16 code units, one of []:*?/\ , leading or trailing apostrophe) or one
    // already used (compared ignoring ASCII case).
    Worksheet& create_sheet(const std::string& title, std::optional<std::size_t> index = std::nullopt);
    void remove_sheet(std::string_view title);
    void rename_sheet(std::string_view title, const std::string& new_title);
    // Moves the sheet to position index (0 = first); the active sheet stays the same sheet.
    void move_sheet(std::string_view title, std::size_t index);

    // The active sheet (shown when the file is opened). 0 when there are no sheets.
    std::size_t active_sheet_index() const { return active_; }
    void set_active_sheet(std::size_t index);
    void set_active_sheet(std::string_view title);
    Worksheet& active_sheet();

    bool operator==(const Workbook& other) const;

    // Checks a title as create_sheet does; throws ValueError with the reason.
    static void validate_sheet_title(std::string_view title);

    // The file this workbook was read from (editable reads only); null for a workbook made in
    // memory. The writer takes from it what the model does not hold.
    std::shared_ptr<const detail::PackageSource> source;
    // What the reader found broken in parts the model does not need (a drawing pointing at a
    // missing part, ...), one short English text each; those parts are kept as they were.
    std::vector<std::string> notes;

private:
    std::vector<std::unique_ptr<Worksheet>> sheets_;
    std::size_t active_ = 0;
};

} // namespace shelfwise::xlsx
