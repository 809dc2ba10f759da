// The fits reader on any bytes, then the whole converter with --from fits (see fuzz_table.h).
#include "fuzz_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_table::run(TableForm::Fits, "fits", data, size);
}
