// The ecsv reader on any bytes, then the whole converter with --from ecsv (see fuzz_table.h).
#include "fuzz_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_table::run(TableForm::Ecsv, "ecsv", data, size);
}
