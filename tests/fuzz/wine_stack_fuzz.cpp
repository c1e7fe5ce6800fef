// The Wine tier's stack text, as the environment hands it to the driver: whatever it says, it is
// read within its bounds, and what is read back describes itself the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/wine_driver/stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<wineqlx::StackSettings> settings = wineqlx::ParseStack(text, &error);
    if (!settings) {
        if (error.empty()) {
            std::abort();  // every refusal says why
        }
        return 0;
    }
    const std::string described = wineqlx::DescribeStack(*settings);
    if (described != "none") {
        std::optional<wineqlx::StackSettings> again = wineqlx::ParseStack("classic,-handback," + described);
        if (!again || wineqlx::DescribeStack(*again) != described) {
            std::abort();
        }
    }
    return 0;
}
