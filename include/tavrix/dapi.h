#pragma once
/* The declarative document interface: a JSON document (a status query, a day
 * opening or closing, a receipt) becomes a list of raw device commands; the
 * caller sends each one, feeds the device's answer back and finally reads one
 * JSON result for the whole document.
 *
 * Every function returns a result code (DAPI_OK and the failures below).
 * Outputs are written into caller buffers with exactly the output's bytes and
 * no terminator; the length is stored only when the output was copied, and an
 * output larger than the buffer gives DAPI_OUTPUT_BUFFER_TOO_SMALL. Texts passed
 * in are NUL-terminated UTF-8. An API context must outlive its documents; one
 * context and its documents are used from one thread at a time. */

#include <stdint.h>

#include "tavrix/export.h"

#ifdef __cplusplus
namespace dapi {
class api_context;
class document_context;
}  // namespace dapi
typedef dapi::api_context dapi_api_context;
typedef dapi::document_context dapi_document_context;
extern "C" {
#else
typedef struct dapi_api_context dapi_api_context;
typedef struct dapi_document_context dapi_document_context;
#endif

enum {
    DAPI_OK = 0,
    DAPI_NO_SUCH_PATH = 1,
    DAPI_BAD_INPUT = 2,
    DAPI_BAD_STATE = 3,
    DAPI_BAD_COMMAND_INDEX = 4,
    DAPI_OUTPUT_BUFFER_TOO_SMALL = 5,
    DAPI_OUTPUT_ALREADY_TRANSFERRED = 6,
    DAPI_DOCUMENT_NOT_COMPLETE = 7,
    DAPI_COMMAND_FAILED = 8,
    DAPI_NOT_IMPLEMENTED = 9,
    DAPI_NETWORK_ERROR = 10,
    DAPI_AUTHENTICATION_ERROR = 11,
    DAPI_UNKNOWN_ERROR = 4096
};

/* The log function: the API context (or null), the level (0 trace, 1 debug,
 * 2 info, 3 warning, 4 error, 5 critical) and the UTF-8 text with its length
 * in bytes; the text is valid only during the call. */
typedef void (*dapi_log_callback)(dapi_api_context* context, int32_t level, const char* text,
                                  uint64_t length);

/* config: JSON object text with "admin_password", "user_password" and
 * "fs_table" (integers), or null for the defaults. Null when the context
 * cannot be created. */
TAVRIX_API dapi_api_context* dapi_fr_init(const char* config, dapi_log_callback log);
TAVRIX_API void dapi_fr_deinit(dapi_api_context* context);

/* path: ten bytes of any prefix, then "service/status", "service/registration",
 * "service/day/open", "service/day/close", "operation/check" or
 * "operation/correction"; input: the document's JSON text. */
TAVRIX_API dapi_document_context* dapi_fr_doc_open(dapi_api_context* context, const char* path,
                                                   const char* input);
/* Builds the commands; on failure writes the error reply {"code", "description"}. */
TAVRIX_API int32_t dapi_fr_doc_parse(dapi_document_context* document, uint64_t* count, char* out,
                                     uint64_t out_capacity, uint64_t* out_length);
/* The raw bytes of command `index`: code, operator password, parameters. */
TAVRIX_API int32_t dapi_fr_doc_command_output(dapi_document_context* document, uint64_t index, uint8_t* out,
                                              uint64_t out_capacity, uint64_t* out_length);
/* The device's answer to command `index` (echoed code, error byte, data);
 * writes the answer JSON or an error reply. */
TAVRIX_API int32_t dapi_fr_doc_command_input(dapi_document_context* document, uint64_t index,
                                             const uint8_t* answer, uint64_t answer_length, char* out,
                                             uint64_t out_capacity, uint64_t* out_length);
/* The document result JSON, once every command has its answer or the document failed. */
TAVRIX_API int32_t dapi_fr_doc_result(dapi_document_context* document, char* out, uint64_t out_capacity,
                                      uint64_t* out_length);
TAVRIX_API int32_t dapi_fr_doc_close(dapi_document_context* document);

#ifdef __cplusplus
}
#endif
