/* A host of the declarative interface written in C: every document state and
 * every result code the functions produce, the error replies and the buffers
 * that are too small. Exit status 0 when every check holds. */

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tavrix/dapi.h"

/* Failed checks are counted and the run goes on, so one run can report several; main turns the
   count into the exit status. */
static int failures = 0;

/* The condition is evaluated once, so it may contain calls that change a document's state, as most
   checks in main do. The do/while wrapper makes the macro a single statement that can stand in an
   unbraced if. */
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

static int logLines = 0, errorLines = 0;

/* Called by the interface for each log line; level 4 is counted as an error. The counters are
   compared near the end of main. */
static void logLine(dapi_api_context* context, int32_t level, const char* text, uint64_t length) {
    (void)context;
    ++logLines;
    if (level == 4)
        ++errorLines;
    CHECK(length > 0 && text != NULL);
}

/* Shared by the helpers below: same() and contains() look at whatever the last call left in out
   and length. Old bytes stay behind a shorter reply, so only the first length bytes count. */
static char out[4096];
static uint64_t length;

/* Presets length to 12345, a value no reply can have in a 4096-byte buffer, so a caller can tell
   whether the parse wrote a length at all. */
static int32_t parse(dapi_document_context* d, uint64_t* count) {
    length = 12345;
    return dapi_fr_doc_parse(d, count, out, sizeof out, &length);
}

static int same(const char* expected) {
    return length == strlen(expected) && memcmp(out, expected, length) == 0;
}

/* Copies the reply and adds a terminator, since strstr needs one and the interface reports a
   length instead. Use it only after a call that wrote a reply: length must not exceed the size of
   out, which the preset 12345 does. */
static int contains(const char* part) {
    char text[sizeof out + 1];
    memcpy(text, out, length);
    text[length] = 0;
    return strstr(text, part) != NULL;
}

int main(void) {
    dapi_api_context* api = dapi_fr_init(NULL, logLine);
    /* Starts at 99 so that the 1 checked after the first parse must have been written by it. */
    uint64_t count = 99;
    uint8_t command[64];
    dapi_document_context* d;
    CHECK(api != NULL);

    /* opened -> parsed -> completed: a day opening answered without error. */
    d = dapi_fr_doc_open(api, "xxxxxxxxxxservice/day/open", "{}");
    CHECK(d != NULL);
    CHECK(dapi_fr_doc_command_output(d, 0, command, sizeof command, &length) == DAPI_BAD_STATE);
    /* A successful parse sets the count but writes no reply, so length keeps its preset value. */
    CHECK(parse(d, &count) == DAPI_OK && count == 1 && length == 12345);
    CHECK(parse(d, &count) == DAPI_BAD_STATE && length == 12345);
    CHECK(dapi_fr_doc_result(d, out, sizeof out, &length) == DAPI_BAD_STATE);
    CHECK(dapi_fr_doc_command_output(d, 1, command, sizeof command, &length) == DAPI_BAD_COMMAND_INDEX);
    /* One byte short of the five needed. The refusal does not use up the command: the next call
       fetches it with a larger buffer. */
    CHECK(dapi_fr_doc_command_output(d, 0, command, 4, &length) == DAPI_OUTPUT_BUFFER_TOO_SMALL);
    CHECK(dapi_fr_doc_command_output(d, 0, command, sizeof command, &length) == DAPI_OK);
    /* 0xE0 is the command, shown as code 224 in the reply below, followed by 30 as four
       little-endian bytes. */
    CHECK(length == 5 && memcmp(command, "\xe0\x1e\x00\x00\x00", 5) == 0);
    {
        /* The first byte repeats the command and the second is the device's error code, here 0. */
        static const uint8_t answer[] = {0xE0, 0x00, 0x1E};
        /* A wrong index leaves the document as it was, so the same answer is accepted for index 0
           right after. */
        CHECK(dapi_fr_doc_command_input(d, 1, answer, sizeof answer, out, sizeof out, &length) ==
              DAPI_BAD_COMMAND_INDEX);
        CHECK(dapi_fr_doc_command_input(d, 0, answer, sizeof answer, out, sizeof out, &length) == DAPI_OK);
        CHECK(contains("\"code\":224,\"error\":0,\"message\":"));
    }
    CHECK(dapi_fr_doc_result(d, out, 20, &length) == DAPI_OUTPUT_BUFFER_TOO_SMALL);
    CHECK(dapi_fr_doc_result(d, out, sizeof out, &length) == DAPI_OK);
    CHECK(contains("{\"status\":\"done\",\"error\":null,\"created\":\""));
    CHECK(
        contains(",\"input\":null,\"result\":{\"number\":0,\"fp\":\"\",\"datetime\":\"\",\"tlv\":null,"
                 "\"day_number\":0}}"));
    CHECK(dapi_fr_doc_command_output(d, 0, command, sizeof command, &length) == DAPI_BAD_STATE);
    CHECK(dapi_fr_doc_close(d) == 0);

    /* opened -> failed by a device error (8). */
    d = dapi_fr_doc_open(api, "xxxxxxxxxxservice/day/close", "{\"cashier\": \"A\"}");
    CHECK(parse(d, &count) == DAPI_OK && count == 2);
    {
        /* Answer to command 0x1E with error 0x33, which is the 51 in the description checked
           below. */
        static const uint8_t answer[] = {0x1E, 0x33};
        /* Unlike a command that does not fit, the answer is consumed here although its reply could
           not be written: the document has already failed, so repeating the call gives
           DAPI_BAD_STATE. The error can still be read through dapi_fr_doc_result. */
        CHECK(dapi_fr_doc_command_input(d, 0, answer, sizeof answer, out, 10, &length) ==
              DAPI_OUTPUT_BUFFER_TOO_SMALL);
        CHECK(dapi_fr_doc_command_input(d, 0, answer, sizeof answer, out, sizeof out, &length) ==
              DAPI_BAD_STATE);
    }
    CHECK(dapi_fr_doc_result(d, out, sizeof out, &length) == DAPI_OK);
    CHECK(contains(
        "{\"status\":\"error\",\"error\":{\"code\":8,\"description\":\"Command 0x1e execution failed "
        "with error 51:"));
    CHECK(contains("\"result\":null}"));
    CHECK(dapi_fr_doc_close(d) == 0);

    /* The parse failures: 1, 2, 9 and 4096, each with its reply. */
    d = dapi_fr_doc_open(api, "xxxxxxxxxxservice/other", NULL);
    CHECK(parse(d, &count) == DAPI_NO_SUCH_PATH);
    /* Compares the exact UTF-8 bytes, written as escapes: the text that the table of result codes
       has for code 1. */
    CHECK(
        same("{\"code\":1,\"description\":\"\xD0\x9D\xD0\xB5\xD1\x82 \xD1\x82\xD0\xB0\xD0\xBA\xD0\xBE\xD0\xB3"
             "\xD0\xBE \xD0\xBF\xD1\x83\xD1\x82\xD0\xB8 \xD0\xB2 API\"}"));
    CHECK(dapi_fr_doc_close(d) == 0);
    d = dapi_fr_doc_open(api, "xxxxxxxxxxoperation/check", "{,}");
    CHECK(parse(d, &count) == DAPI_BAD_INPUT && contains("{\"code\":2,\"description\":\""));
    CHECK(dapi_fr_doc_close(d) == 0);
    d = dapi_fr_doc_open(api, "xxxxxxxxxxoperation/correction", "{}");
    CHECK(parse(d, &count) == DAPI_UNKNOWN_ERROR && contains("{\"code\":4096,\"description\":\""));
    CHECK(dapi_fr_doc_close(d) == 0);
    d = dapi_fr_doc_open(api, "xxxxxxxxxxservice/registration",
                         "{\"type\": \"reg_report_new_fs\", \"user_name\": \"A\", \"user_inn\": \"1\", "
                         "\"tax_systems\": 1, \"rnm\": \"1\", \"cashier\": \"B\", \"ofd_inn\": \"2\"}");
    CHECK(parse(d, &count) == DAPI_NOT_IMPLEMENTED && same("{\"code\":9,\"description\":\"\"}"));
    CHECK(dapi_fr_doc_close(d) == 0);

    /* A reply that does not fit: 5, the length untouched, the failure kept. */
    d = dapi_fr_doc_open(api, "xxxxxxxxxxoperation/check", "{\"operation_type\": \"in\"}");
    /* Another preset to show that length is not written. The interface is called directly here
       because parse() passes the full buffer. */
    length = 777;
    CHECK(dapi_fr_doc_parse(d, &count, out, 30, &length) == DAPI_OUTPUT_BUFFER_TOO_SMALL && length == 777);
    CHECK(dapi_fr_doc_result(d, out, sizeof out, &length) == DAPI_OK && contains("\"code\":4096"));
    CHECK(dapi_fr_doc_close(d) == 0);

    /* A document never parsed completes at once with its empty result. */
    d = dapi_fr_doc_open(api, "xxxxxxxxxxoperation/check", "{}");
    CHECK(dapi_fr_doc_result(d, out, sizeof out, &length) == DAPI_OK);
    CHECK(
        contains("\"result\":{\"number\":0,\"fp\":\"\",\"datetime\":\"\",\"tlv\":null,\"rounding\":null,"
                 "\"change\":null}}"));
    /* Asking for the result has completed the document, so it can no longer be parsed. */
    CHECK(parse(d, &count) == DAPI_BAD_STATE);
    CHECK(dapi_fr_doc_close(d) == 0);

    /* Counts over all documents opened so far, so a new failing document above may change the
       number. */
    CHECK(errorLines == 2); /* the exceptions of the correction and the short check */
    dapi_fr_deinit(api);
    CHECK(logLines > 20);

    /* Without a log function nothing is called. */
    api = dapi_fr_init("{\"admin_password\": 7}", NULL);
    d = dapi_fr_doc_open(api, "xxxxxxxxxxservice/status", "");
    CHECK(parse(d, &count) == DAPI_OK && count == 5);
    /* Index 4 is the last of the five commands and is fetched without fetching the earlier ones
       first. */
    CHECK(dapi_fr_doc_command_output(d, 4, command, sizeof command, &length) == DAPI_OK);
    /* Two command bytes, then the configured admin_password 7 as four little-endian bytes. */
    CHECK(length == 6 && memcmp(command, "\xff\x03\x07\x00\x00\x00", 6) == 0);
    CHECK(dapi_fr_doc_close(d) == 0);
    dapi_fr_deinit(api);

    if (failures == 0)
        printf("dapi c host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
