#pragma once
// The two handles of the declarative interface (the API context and the
// document), the document's commands and the records of its result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "dapi/documents.h"
#include "tavrix/dapi.h"

namespace dapi {

using Bytes = std::vector<std::uint8_t>;

enum class result_code : std::int32_t {
    ok = 0,
    no_such_path = 1,
    bad_input = 2,
    bad_state = 3,
    bad_command_index = 4,
    output_buffer_too_small = 5,
    output_already_transferred = 6,
    document_not_complete = 7,
    command_failed = 8,
    not_implemented = 9,
    network_error = 10,
    authentication_error = 11,
    unknown_error = 4096,
};

// The Russian text of a code; any other value has the text of unknown_error.
const char* error_text(std::int32_t code) noexcept;

enum class document_state : std::int32_t { opened = 0, parsed = 1, failed = 3, completed = 4 };
enum class document_status : std::int32_t { queued = 0, processing = 1, done = 2, error = 3 };

struct api_config {
    std::int32_t user_password;   // read, never used
    std::int32_t admin_password;  // the operator password of every command
    std::int32_t fs_table = 18;   // read, never used
};

// Reads the configuration text (null: the defaults).
api_config read_config(const char* text);
// The configuration text as it may appear in the log: the password values masked.
std::string config_log_text(const char* text);

class api_context {
public:
    api_context(api_config config, dapi_log_callback log) : config_(config), log_(log) {}

    const api_config& config() const noexcept { return config_; }
    // Calls the log function (when there is one) with the formatted text.
    void log(dapi_api_context* context, std::int32_t level, std::string_view text) const noexcept;
    bool logging() const noexcept { return log_ != nullptr; }

private:
    api_config config_;
    dapi_log_callback log_;
};

// ---- result records -----------------------------------------------------------------

struct document_error {
    std::int32_t code = 0;
    std::string description;
};

struct document_result {
    document_status status = document_status::queued;
    std::optional<document_error> error;
    std::string created;
    std::string modified;
    std::optional<boost::json::object> result;
};

struct check_result {
    std::string fp;
    std::optional<double> change;
};

// Each member is null until its command has added it.
struct status_result {
    std::optional<boost::json::object> fs_status;
    std::optional<boost::json::object> fs_end_of_life;
    std::optional<boost::json::object> fs_version;
    std::optional<boost::json::object> fs_ofd_exchange_status;
    std::optional<boost::json::object> fs_km_exchange_status;
};

boost::json::object check_result_to_json(const check_result& result);
boost::json::object day_result_to_json();
boost::json::object status_result_to_json(const status_result& result);
boost::json::object document_error_to_json(const document_error& error);
boost::json::object document_result_to_json(const document_result& result);
boost::json::object answer_to_json(std::uint16_t code, std::int64_t error);

// Standard Base64 with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Standard alphabet; "=" counts as zero bits and each "=" at the end drops one
// byte of the result; any other character fails with a runtime error.
Bytes base64_decode(std::string_view text);

// A calendar time as UTC "YYYY-MM-DDTHH:MM:SS".
std::string iso_utc(std::int64_t time);

// ---- commands -----------------------------------------------------------------------

// One device command of a document with its answer.
class basic_doc_command {
public:
    basic_doc_command() noexcept = default;
    basic_doc_command(const basic_doc_command&) = delete;
    basic_doc_command& operator=(const basic_doc_command&) = delete;
    virtual ~basic_doc_command();

    // Reads the answer bytes (echoed code, error byte, fields); throws when
    // they are too short for the fields.
    virtual boost::json::value parse_answer(const Bytes& answer) = 0;
    virtual void fill_check_result(check_result&) const {}
    virtual void fill_day_result() const {}
    virtual void fill_status_result(status_result&) const {}
    // The request: code, operator password, parameters; no link framing.
    virtual Bytes command_bytes() const = 0;

    // The first call parses the answer and keeps its JSON; later calls return
    // the kept JSON whatever the bytes.
    const boost::json::value& take_answer(const Bytes& answer);
    bool answered() const noexcept { return !answer_.is_null(); }
    std::int64_t error() const noexcept { return error_; }
    std::uint16_t code() const noexcept { return code_; }

protected:
    std::int64_t error_ = 0;
    std::uint16_t code_ = 0;  // the wrapped command's code

private:
    boost::json::value answer_;
};

// ---- the document ---------------------------------------------------------------------

class document_context {
public:
    document_context(api_context& api, std::string_view path, const char* input);
    ~document_context();

    api_context& api() const noexcept { return api_; }
    dapi_api_context* api_handle() const noexcept { return &api_; }
    document_state state() const noexcept { return state_; }
    api_path path() const noexcept { return path_; }

    // The functions' bodies; each returns its result code.
    std::int32_t parse(std::uint64_t* count, char* out, std::uint64_t capacity, std::uint64_t* length);
    std::int32_t command_output(std::uint64_t index, std::uint8_t* out, std::uint64_t capacity,
                                std::uint64_t* length);
    std::int32_t command_input(std::uint64_t index, const std::uint8_t* answer, std::uint64_t answer_length,
                               char* out, std::uint64_t capacity, std::uint64_t* length);
    std::int32_t result(char* out, std::uint64_t capacity, std::uint64_t* length);

    // The builders append the path's commands.
    void build_status();
    void build_day_open();
    void build_day_close();
    void build_check();

    const std::vector<std::unique_ptr<basic_doc_command>>& commands() const noexcept { return commands_; }

private:
    std::int32_t fail(std::int32_t code, std::string description, char* out, std::uint64_t capacity,
                      std::uint64_t* length);
    std::int32_t build_commands();
    void build_day(std::uint16_t dayCommand);
    void collect_check_result();
    void collect_day_result();
    void collect_status_result();

    api_context& api_;
    document_state state_ = document_state::opened;
    api_path path_ = api_path::unknown;
    std::string parse_error_;
    bool parse_failed_ = false;
    boost::json::value input_;
    document_result result_;
    bool result_built_ = false;
    std::vector<std::unique_ptr<basic_doc_command>> commands_;
};

// Copies `text` into the caller's buffer: 5 when it does not fit (nothing
// copied, the length not stored), else 0.
std::int32_t copy_out(std::string_view text, char* out, std::uint64_t capacity,
                      std::uint64_t* length) noexcept;

}  // namespace dapi
