// Test instance names for value-parameterised tests whose parameter is a
// short text of letters and digits ("v1"): the text itself, so that the test
// names stay readable without the parameter's printed value.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tavrix::test {

struct TextParamName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return std::string(info.param);
    }
};

}  // namespace tavrix::test
