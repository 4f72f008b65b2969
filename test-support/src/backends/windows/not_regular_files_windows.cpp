/*
 * Gives an empty list, so tests looping over it do nothing.
 */
#include "nyra_test_support/not_regular_files.hpp"

namespace nyra_test_support {

std::vector<NotRegularFile> not_regular_files() {
    return {};
}

}  // namespace nyra_test_support
