/*
 * Turns what is in OpenSSL's per-thread error queue into one text and checks which entry that text
 * comes from. Each test clears the queue first, because entries left by earlier code on the same
 * thread would otherwise decide the result.
 */
#include "common/openssl_error.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

TEST(OpenSslErrorText, EmptyQueueGivesTheFallback) {
    ERR_clear_error();
    EXPECT_EQ(orvane::openssl_error_text("cipher set-up failed"), "cipher set-up failed");
    EXPECT_EQ(orvane::openssl_error_text(""), "");
}

TEST(OpenSslErrorText, KeepsTheRootCauseAndEmptiesTheQueue) {
    ERR_clear_error();
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    // Raised second, so it is the newer entry; the text expected below belongs to the older one.
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(orvane::openssl_error_text("fallback"), "bad decrypt");
    EXPECT_EQ(ERR_peek_error(), 0UL);
    // The queue holds nothing from the earlier failure.
    EXPECT_EQ(orvane::openssl_error_text("fallback"), "fallback");
}

TEST(OpenSslErrorText, CodeWithoutReasonTextGivesOpenSslsRendering) {
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 4000);
    std::string text = orvane::openssl_error_text("fallback");
    EXPECT_TRUE(text.starts_with("error:")) << text;
    EXPECT_NE(text.find("4000"), std::string::npos) << text;
}

}  // namespace
