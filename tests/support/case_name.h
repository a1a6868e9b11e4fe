// Names a parameterised test after its case's `what`, as GoogleTest wants
// them (letters, digits and underscores).
#ifndef TEST_SUPPORT_CASE_NAME_H
#define TEST_SUPPORT_CASE_NAME_H

#include <cctype>
#include <string>

#include <gtest/gtest.h>

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const
    {
        std::string name = param.param.what;
        for (char &ch : name) {
            if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
                ch = '_';
            }
        }
        return name;
    }
};

#endif
