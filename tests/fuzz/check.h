// What the fuzz targets hold of every input: a property that fails ends the run, so that libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace fuzz
