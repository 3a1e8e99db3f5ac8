// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the reader: any input either reads or throws XlsxError.
//
// An input that begins like a zip archive is read as a package. Any other input becomes the sheet
// part of a small package (stored, so the checksums match), which lets the fuzzer reach the XML
// and cell parsers directly instead of stopping at zip checksums.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <zip.h>

#include <xlsx/xlsx.h>

namespace {

const char WORKBOOK[] =
    "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char RELS[] = "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                    "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                    "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>";
const char STRINGS[] = "<sst><si><t>a</t></si><si><r><t>b</t></r><rPh><t>c</t></rPh></si></sst>";
const char STYLES[] =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd\"/></numFmts><fonts><font/></fonts>"
    "<fills><fill/></fills><borders><border/></borders><cellXfs><xf/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/>"
    "</cellXfs><dxfs><dxf><fill><patternFill><bgColor rgb=\"FF00FF00\"/></patternFill></fill></dxf></dxfs>"
    "</styleSheet>";

std::string package_around(std::string_view sheet) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    auto add = [&](const char* name, const void* data, std::size_t size) {
        zip_int64_t i = zip_file_add(archive, name, zip_source_buffer(archive, data, size, 0), 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    };
    add("xl/workbook.xml", WORKBOOK, sizeof WORKBOOK - 1);
    add("xl/_rels/workbook.xml.rels", RELS, sizeof RELS - 1);
    add("xl/sharedStrings.xml", STRINGS, sizeof STRINGS - 1);
    add("xl/styles.xml", STYLES, sizeof STYLES - 1);
    add("xl/worksheets/sheet1.xml", sheet.data(), sheet.size());
    zip_close(archive);
    std::string out;
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string wrapped;
    if (input.substr(0, 2) != "PK") {
        wrapped = package_around(input);
        input = wrapped;
    }
    for (auto mode : {shelfwise::xlsx::ReadMode::Editable, shelfwise::xlsx::ReadMode::ValuesOnly}) {
        try {
            shelfwise::xlsx::read(input, mode);
        } catch (const shelfwise::xlsx::XlsxError&) {
        }
    }
    return 0;
}
