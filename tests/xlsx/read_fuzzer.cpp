// libFuzzer target for the reader: any input either reads or throws XlsxError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <xlsx/xlsx.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto mode : {shelfwise::xlsx::ReadMode::Editable, shelfwise::xlsx::ReadMode::ValuesOnly}) {
        try {
            shelfwise::xlsx::read(bytes, mode);
        } catch (const shelfwise::xlsx::XlsxError&) {
        }
    }
    return 0;
}
