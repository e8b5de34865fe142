#include "wire/exceptions.h"

#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "foundations/messages.h"

namespace tavrix {
namespace {

struct Answer {
    std::int32_t error = -1;
    std::uint16_t code = 0xFFFF;
};

TEST(Exceptions, CodeAndText) {
    const Exception e(-11, "text");
    EXPECT_EQ(e.code(), -11);
    EXPECT_STREQ(e.what(), "text");
    const BadCommandResultException b(5, "own");
    EXPECT_EQ(b.code(), 5);
    EXPECT_STREQ(b.what(), "own");
    const LogicException l(11, "Unknown tag 1");
    EXPECT_EQ(l.code(), 11);
    EXPECT_STREQ(l.what(), "Unknown tag 1");
}

TEST(Exceptions, BadCommandResultTextFromCatalogue) {
    for (std::int32_t code : {-12, -9, -1, 0, 51, 126, 12345}) {
        const BadCommandResultException e(code);
        EXPECT_EQ(e.code(), code);
        EXPECT_STREQ(e.what(), describeResultCode(code, getMessageLanguage())) << code;
    }
    EXPECT_STREQ(BadCommandResultException(-12).what(), describeResultCode(-12, getMessageLanguage()));
}

TEST(Exceptions, OutOfRangeIsCaughtAsItsBases) {
    try {
        throw OutOfRangeException("x");
    } catch (const BadCommandResultException& e) {
        EXPECT_EQ(e.code(), -9);
        EXPECT_STREQ(e.what(), "x");
    }
    try {
        throw OutOfRangeException("y");
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), -9);
    }
    try {
        throw OutOfRangeException("z");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "z");
    }
}

TEST(Exceptions, CopiesKeepTheirClass) {
    std::exception_ptr stored;
    try {
        throw LogicException(11, "Unknown tag 7");
    } catch (...) {
        stored = std::current_exception();
    }
    const LogicException original(3, "abc");
    LogicException copy(original);
    EXPECT_EQ(copy.code(), 3);
    EXPECT_STREQ(copy.what(), "abc");
    try {
        std::rethrow_exception(stored);
    } catch (const LogicException& e) {
        EXPECT_EQ(e.code(), 11);
        EXPECT_STREQ(e.what(), "Unknown tag 7");
    } catch (...) {
        ADD_FAILURE() << "rethrown as another class";
    }
    // A LogicException is no BadCommandResultException.
    bool caughtAsBad = false;
    try {
        throw copy;
    } catch (const BadCommandResultException&) {
        caughtAsBad = true;
    } catch (const Exception&) {
    }
    EXPECT_FALSE(caughtAsBad);
}

TEST(Exceptions, ThrowIfError) {
    Answer ok;
    ok.error = 0;
    EXPECT_NO_THROW(throwIfError(ok));
    for (std::int32_t error : {51, -1, 255}) {
        Answer a;
        a.error = error;
        try {
            throwIfError(a);
            ADD_FAILURE() << "no throw for " << error;
        } catch (const BadCommandResultException& e) {
            EXPECT_EQ(e.code(), error);
            EXPECT_STREQ(e.what(), describeResultCode(error, getMessageLanguage()));
        }
    }
    EXPECT_THROW(throwIfError(-11), BadCommandResultException);
    EXPECT_NO_THROW(throwIfError(0));
}

TEST(Exceptions, ThrowNotSupported) {
    try {
        throwNotSupported();
    } catch (const BadCommandResultException& e) {
        EXPECT_EQ(e.code(), -12);
        const std::string text = e.what();
        EXPECT_TRUE(text == "Not supported" || text == "Не поддерживается") << text;
    }
}

}  // namespace
}  // namespace tavrix
