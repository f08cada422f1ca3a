/*
 * Checks the text side of the web client without a network: how values are percent-encoded, how a
 * dictionary becomes a parameter string, and how a reply body turns into a success flag, a code, a
 * text and a data dictionary. Each test builds its own input, so none depends on another having
 * run.
 */
#include "updater/app/ZtWeb.h"
#include "updater/app/internal/ZtWebReply.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Encoding works on bytes, not characters: the two UTF-8 bytes C3 A9 become two escapes. The tilde
// is escaped although the other listed punctuation passes through, and a space becomes %20, not a
// plus.
TEST(ZtWebEncoding, PercentEncodesUtf8BytesAndKeepsTheSafeCharacters) {
    const struct {
        const char* text;
        const char* encoded;
    } rows[] = {
        {"Tarsel Updater", "Tarsel%20Updater"},
        {"~", "%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {"_-.*!'()", "_-.*!'()"},
        {"azAZ09", "azAZ09"},
        {"a=b&c+d/e?", "a%3Db%26c%2Bd%2Fe%3F"},
        {"%", "%25"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(ZtWeb::percentEncode(row.text).c_str(), row.encoded) << row.text;
    }
}

// The keys go in out of order to show that the output is sorted. Redaction replaces the values of
// apikey, pass, token and usid but keeps their keys, so a redacted line still shows which
// parameters were sent.
TEST(ZtWebEncoding, PairsFollowAscendingKeyOrderAndSecretsAreRedactedOnRequest) {
    KxVariant params;
    params.setToDictionary();
    params.valueForKey("user") = "anna";
    params.valueForKey("pass") = "a b";
    params.valueForKey("apikey") = "k";
    params.valueForKey("midi_id") = std::uint32_t(2162689);
    params.valueForKey("token") = "t";
    params.valueForKey("usid") = "u";
    EXPECT_STREQ(ZtWeb::parameterText(params).c_str(),
                 "apikey=k&midi_id=2162689&pass=a%20b&token=t&user=anna&usid=u");
    EXPECT_STREQ(ZtWeb::parameterText(params, true).c_str(),
                 "apikey=***&midi_id=2162689&pass=***&token=***&user=anna&usid=***");
}

KxBuffer bufferOf(const char* text) {
    return KxBuffer(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// Success depends on the exact status "OK"; lowercase "ok" fails. An OK reply with missing or null
// data still returns true but sets code -8, so a caller that needs data must look at the code as
// well.
TEST(ZtWebEnvelope, DecodesEveryOutcome) {
    const struct {
        const char* reply;
        bool ok;
        std::int32_t code;
        const char* text;
    } rows[] = {
        {R"({"result":{"status":"OK"},"data":{"token":"x"}})", true, 0, ""},
        {R"({"result":{"status":"OK"}})", true, -8, "No data received"},
        {R"({"result":{"status":"OK"},"data":null})", true, -8, "No data received"},
        {R"({"result":{"status":"ERROR","code":12,"string":"No such product"}})", false, 12,
         "No such product"},
        {R"({"result":{"status":"ERROR","code":"12abc","string":"Odd"}})", false, 12, "Odd"},
        {R"({"result":{"status":"ERROR","string":"No code"}})", false, 0, "No code"},
        {R"({"result":{"status":"ERROR","code":"abc"}})", false, 0, ""},
        {R"({"result":{"status":"ok"}})", false, 0, ""},
        {R"([1, 2])", false, 0, ""},
        {"<html>maintenance</html>", false, -5, "Malformed JSON data"},
        {"", false, -8, "No data received"},
    };
    for (const auto& row : rows) {
        KxVariant data;
        // Starts at a value that no row expects, so a decoder that leaves the code unset fails
        // even the rows that expect 0.
        std::int32_t code = 99;
        KxString text;
        EXPECT_EQ(ZtWebDecodeReply(bufferOf(row.reply), data, code, text), row.ok) << row.reply;
        EXPECT_EQ(code, row.code) << row.reply;
        EXPECT_STREQ(text.c_str(), row.text) << row.reply;
        // The data is a dictionary after failures too, so callers can look up keys without testing
        // its type first.
        EXPECT_EQ(data.type(), KxVariant::TypeDictionary) << row.reply;
    }
}

// Reading stops at the first character that is not a digit, and a minus sign is not one, so "-5"
// gives 0. A number too large for 32 bits is held at INT32_MAX instead of wrapping.
TEST(ZtWebEnvelope, CodeTakesTheLeadingDigits) {
    EXPECT_EQ(ZtWebCodeFromText("12abc"), 12);
    EXPECT_EQ(ZtWebCodeFromText("x12"), 0);
    EXPECT_EQ(ZtWebCodeFromText("-5"), 0);
    EXPECT_EQ(ZtWebCodeFromText("99999999999"), INT32_MAX);
}

} // namespace
