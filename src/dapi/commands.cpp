// The commands of each path: the wrappers that hold a device command and its
// answer, and the builders that turn a document record into the list.

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "commands/classic/receipt_commands.h"
#include "commands/classic/report_commands.h"
#include "commands/classic/table_commands.h"
#include "commands/fs/fs_document_commands.h"
#include "commands/fs/fs_receipt_commands.h"
#include "commands/fs/fs_status_commands.h"
#include "commands/fs/marking_commands.h"
#include "core/property.h"
#include "dapi/context.h"
#include "device/tlv/tlv.h"
#include "foundations/codepage.h"
#include "wire/byte_stream.h"

namespace dapi {

namespace json = boost::json;
using tavrix::ByteStream;

// Turns a parsed input document into the ordered list of device commands for its path, and turns
// the answers to those commands back into result fields. The day and check builders read input_
// through the document readers, convert the values to device units and append wrappers to
// commands_. A wrapper gives its request bytes, takes its answer through take_answer, and later
// copies decoded fields into a result record in its fill method. The fill methods write nothing
// until a successful answer has been taken, so answers must come before results. Bad input leaves
// the builders as an exception.
basic_doc_command::~basic_doc_command() = default;

const json::value& basic_doc_command::take_answer(const Bytes& answer) {
    // The stored JSON doubles as the "answered" flag, so parse_answer must never return a JSON
    // null. If parsing throws, nothing is stored and a later call parses again.
    if (!answered())
        answer_ = parse_answer(answer);
    return answer_;
}

namespace {

// ---- wrappers ----------------------------------------------------------------------

// A device command of class T and its answer record.
template <class T, class Answer = typename T::Answer>
class doc_command : public basic_doc_command {
public:
    template <class... Args>
    explicit doc_command(Args&&... args) : command_(std::forward<Args>(args)...) {
        // Copied into the base so that code() works without knowing T.
        code_ = command_.code();
    }

    json::value parse_answer(const Bytes& bytes) override {
        // Decoding runs on a copy, so the caller's bytes stay as they were whatever the stream
        // does.
        Bytes copy = bytes;
        ByteStream stream(copy);
        stream.setPosition(0);
        Answer answer = command_.readAnswer(stream);
        answer_ = std::move(answer);
        // Read from the member, since the local record has just been moved from. succeeded() later
        // tests this value.
        error_ = answer_.error;
        return answer_to_json(answer_.code, error_);
    }

    Bytes command_bytes() const override { return command_.toBytes(nullptr); }

protected:
    // answered() turns true only when take_answer stores the JSON. Calling parse_answer directly
    // fills answer_ and error_, but leaves this false and the fill methods silent.
    bool succeeded() const noexcept { return answered() && error_ == 0; }

    T command_;
    Answer answer_{};
};

std::string fs_date_time_text(const tavrix::FsDateTime& value) {
    return iso_utc(value.toTime());
}

class fs_status_status final : public doc_command<tavrix::GetFsStatusCommand> {
public:
    using doc_command::doc_command;
    // Leaves fs_status null unless the answer came with error 0, so a refused command shows as an
    // absent section, not as zeros.
    void fill_status_result(status_result& result) const override {
        if (!succeeded())
            return;
        const auto& a = answer_;
        result.fs_status = json::object{
            {"phase_of_life", a.lifeState},
            {"current_document", a.currentDocument},
            {"day_opened", a.sessionState != 0},
            {"warning_flags", a.warningFlags},
            {"datetime", fs_date_time_text(a.dateTime)},
            {"serial_number", tavrix::cp1251ToUtf8(a.serialNumber)},
            {"last_document_number", a.documentNumber},
        };
    }
};

class fs_status_ofd_exchange final : public doc_command<tavrix::GetInfoExchangeStatusCommand> {
public:
    using doc_command::doc_command;
    void fill_status_result(status_result& result) const override {
        if (!succeeded())
            return;
        const auto& a = answer_;
        // Tests one flag of the status byte. For example, a status of 5 has bits 0 and 2 set, so
        // "transport_connection_established" and "waiting_for_ofd_response" are true and the other
        // four flags are false.
        const auto bit = [&](int n) { return ((a.exchangeStatus >> n) & 1) != 0; };
        result.fs_ofd_exchange_status = json::object{
            {"transport_connection_established", bit(0)},
            {"message_for_ofd", bit(1)},
            {"waiting_for_ofd_response", bit(2)},
            {"command_from_ofd", bit(3)},
            {"ofd_exchange_settings_changed", bit(4)},
            {"waiting_for_command_response", bit(5)},
            {"reading_message_state", a.messageState != 0},
            {"messages_for_ofd", a.messageCount},
            {"first_enqueued_document_number", a.documentNumber},
            {"first_enqueued_document_datetime", fs_date_time_text(a.documentDateTime)},
        };
    }
};

// A state byte without a name (above 2) is reported as "unknown".
const char* km_exchange_state(std::uint8_t state) {
    switch (state) {
        case 0:
            return "idle";
        case 1:
            return "read_started";
        case 2:
            return "waiting_for_reply";
        default:
            return "unknown";
    }
}

class fs_status_km_exchange final
    : public doc_command<tavrix::GetMarkingItemsNotificationsExchangeStateCommand> {
public:
    using doc_command::doc_command;
    void fill_status_result(status_result& result) const override {
        if (!succeeded())
            return;
        const auto& a = answer_;
        result.fs_km_exchange_status = json::object{
            {"state", km_exchange_state(a.messageState)},
            {"notifications_in_queue", a.messageCount},
            {"current_notification_number", a.messageNumber},
            {"current_notification_datetime", fs_date_time_text(a.messageDateTime)},
            {"notification_storage_fill_percent", a.freeMemorySize},
        };
    }
};

class fs_status_fs_version final : public doc_command<tavrix::GetFsVersionInfoCommand> {
public:
    using doc_command::doc_command;
    void fill_status_result(status_result& result) const override {
        if (!succeeded())
            return;
        // The version text is converted from CP1251 because JSON text must be UTF-8. A type of 0
        // is "debug"; any other value is "production".
        result.fs_version = json::object{
            {"text", tavrix::cp1251ToUtf8(answer_.softVersion)},
            {"type", answer_.softType == 0 ? "debug" : "production"},
        };
    }
};

class fs_status_fs_eol final : public doc_command<tavrix::GetFsDurationCommand> {
public:
    using doc_command::doc_command;
    void fill_status_result(status_result& result) const override {
        if (!succeeded())
            return;
        result.fs_end_of_life = json::object{{"date", iso_utc(answer_.validUntil.toTime())}};
    }
};

class fs_close_check final : public doc_command<tavrix::CloseFsCheckExCommand> {
public:
    using doc_command::doc_command;
    // The only wrapper here that adds to a check result. Without a successful closing answer, fp
    // stays empty and change stays absent.
    void fill_check_result(check_result& result) const override {
        if (!succeeded())
            return;
        // The shifts rebuild the byte order whatever the byte order of the host. A sign of
        // 0x04030201 gives the bytes 01 02 03 04 and the text "AQIDBA==".
        const std::uint32_t sign = answer_.fiscalSign;
        // The four bytes in the order they arrive (little-endian on the wire).
        const std::array<std::uint8_t, 4> bytes{
            static_cast<std::uint8_t>(sign), static_cast<std::uint8_t>(sign >> 8),
            static_cast<std::uint8_t>(sign >> 16), static_cast<std::uint8_t>(sign >> 24)};
        result.fp = base64_encode(bytes.data(), bytes.size());
        // The amount arrives in hundredths. Whole units and remainder are split as integers first:
        // 12345 gives 45 / 100 + 123 = 123.45.
        const std::uint64_t v = answer_.change;
        result.change = static_cast<double>(v % 100) / 100.0 + static_cast<double>(v / 100);
    }
};

// ---- field conversions -----------------------------------------------------------------

constexpr double kMaxMoney = 1099511627775.0;  // 0xFFFFFFFFFF
// All five bytes 0xFF, sent for an item amount that the document leaves out. It keeps "not given"
// apart from a given 0.
constexpr std::uint64_t kUnsetMoney = 0xFFFFFFFFFFULL;

// Hundredths, rounded half away from zero; a negative amount fails.
std::uint64_t money(double value, std::string_view name) {
    // Rounds before the range check and converts to an integer only after it, because casting a
    // negative or too large double to an unsigned type is undefined. For example, 0.125 becomes
    // 12.5 and then 13.
    const double hundredths = std::round(value * 100.0);
    tavrix::checkRange(hundredths, 0.0, kMaxMoney, name);
    return tavrix::checkMoneyRange(static_cast<std::uint64_t>(hundredths), name);
}

// Millionths, rounded half away from zero.
std::uint64_t quantity(double value, std::string_view name) {
    // The limit applies to the value before scaling. A quantity of 1.5 passes and becomes 1500000;
    // the largest allowed gives 999999999999, which fits the six bytes it is sent in.
    tavrix::checkRange(value, 0.0, 999999.999999, name);
    return static_cast<std::uint64_t>(std::round(value * 1000000.0));
}

// The document's numbering and the device's differ from 3 on: 3 gives 5, 4 gives 6, 5 gives 3 and
// 6 gives 0. The reader does not check the range, so an unknown vat_type first fails here.
std::uint8_t tax_byte(std::int64_t vat_type) {
    switch (vat_type) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 5;
        case 4:
            return 6;
        case 5:
            return 3;
        case 6:
            return 0;
        default:
            throw std::runtime_error("invalid vat_type");
    }
}

// The receipt type of 0x8D and the operation type of 0xFF46.
std::uint8_t receipt_type(check_document_operation_type type) {
    // Indexed by the enumerator's number, so the order of the enum matters and no value above 3
    // may come in. The middle two are swapped: index 1 gives 2 and index 2 gives 1.
    static constexpr std::array<std::uint8_t, 4> kTypes{0, 2, 1, 3};
    return kTypes[static_cast<std::size_t>(type)];
}
// Numbers the same operations differently from receipt_type: the enumerator plus one, without the
// swap. Index 1 gives 2 and index 2 gives 3, so the two functions are not interchangeable.
std::uint8_t item_operation(check_document_operation_type type) {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(type) + 1);
}

Bytes string_tag(std::uint16_t tag, std::string_view text) {
    return tavrix::tlv::encode(tavrix::tlv::StringTLV(tag, text));
}

}  // namespace

// ---- builders ----------------------------------------------------------------------------

void document_context::build_status() {
    // Five independent queries, each filling its own member of status_result. One that fails
    // leaves only its own section null. The input document is not used.
    const auto password = static_cast<std::uint32_t>(api_.config().admin_password);
    commands_.push_back(std::make_unique<fs_status_status>(password));
    commands_.push_back(std::make_unique<fs_status_ofd_exchange>(password));
    commands_.push_back(std::make_unique<fs_status_km_exchange>(password));
    commands_.push_back(std::make_unique<fs_status_fs_version>(password));
    commands_.push_back(std::make_unique<fs_status_fs_eol>(password));
}

void document_context::build_day(std::uint16_t dayCommand) {
    const auto password = static_cast<std::uint32_t>(api_.config().admin_password);
    // Read before anything is appended, so a malformed document throws with commands_ still
    // unchanged.
    const day_document document = read_day_document(input_);
    if (document.cashier) {
        // The cashier's name of the administrator's row, sent whole.
        std::string text = tavrix::utf8ToCp1251(*document.cashier);
        // Taken before the text is moved into the command, and counted after conversion, so it is
        // the number of CP1251 bytes and not of UTF-8 bytes.
        const auto size = static_cast<std::uint32_t>(text.size());
        commands_.push_back(std::make_unique<doc_command<tavrix::WriteTableCommand>>(
            password, std::uint8_t{2}, std::uint16_t{30}, std::uint8_t{2}, std::move(text), size));
    }
    // Comes after the optional table write, so the name is in place before the session command
    // runs. Any value other than 0xE0 selects the report with cleaning.
    if (dayCommand == 0xE0)
        commands_.push_back(std::make_unique<doc_command<tavrix::OpenSessionCommand>>(password));
    else
        commands_.push_back(std::make_unique<doc_command<tavrix::PrintReportWithCleaningCommand>>(password));
}

void document_context::build_day_open() {
    build_day(0xE0);
}

void document_context::build_day_close() {
    build_day(0x41);
}

// Builds the receipt in the order in which the device gets it: open, document tags, each item
// followed by its marking codes, close. Any conversion may throw, so the commands are gathered in
// a local list first.
void document_context::build_check() {
    const auto password = static_cast<std::uint32_t>(api_.config().admin_password);
    const check_document document = read_check_document(input_);
    std::vector<std::unique_ptr<basic_doc_command>> list;
    list.push_back(std::make_unique<doc_command<tavrix::OpenCheckCommand>>(
        password, receipt_type(document.operation_type)));

    // An absent value adds no command, but an empty string that is present still adds one.
    const auto add_tag = [&](const std::optional<std::string>& text, std::uint16_t tag) {
        if (text)
            list.push_back(std::make_unique<doc_command<tavrix::FsDocTLVWriteCommand>>(
                password, string_tag(tag, *text)));
    };
    add_tag(document.cashier, 1021);
    if (document.cashier_inn) {
        // Pads a copy with spaces to 12 characters, so a 10-character value gets two. Longer
        // values go through at their own length.
        std::string inn = *document.cashier_inn;
        if (inn.size() < 12)
            inn.resize(12, ' ');
        add_tag(inn, 1203);
    }
    add_tag(document.calculation_address, 1009);
    add_tag(document.calculation_place, 1187);
    add_tag(document.contact, 1008);

    for (const check_item& item : document.items) {
        const std::uint8_t tax = tax_byte(item.vat_type);
        // An item with a fraction is sent as exactly one unit, 1000000 millionths, and its
        // quantity is then neither used nor range-checked.
        const std::uint64_t count = item.fraction ? 1000000 : quantity(item.quantity, "item.quantity");
        std::string text = tavrix::utf8ToCp1251(item.name);
        // A missing total becomes the unset marker, while a given 0 is sent as 0.
        const std::uint64_t tax_sum =
            item.vat_total ? money(*item.vat_total, "(*item.vat_total)") : kUnsetMoney;
        const std::uint64_t sum = item.total ? money(*item.total, "(*item.total)") : kUnsetMoney;
        const std::uint64_t price = money(item.price, "item.price");
        list.push_back(std::make_unique<doc_command<tavrix::OperateV2Command>>(
            password, item_operation(document.operation_type), tavrix::fs::toBytes6(count),
            tavrix::fs::toBytes5(price), tavrix::fs::toBytes5(sum), tavrix::fs::toBytes5(tax_sum), tax,
            std::uint8_t{1}, static_cast<std::uint8_t>(item.payment_method_type),
            static_cast<std::uint8_t>(item.payment_attribute_type), std::move(text)));
        if (item.codes) {
            for (const std::string& code : *item.codes) {
                // The decoded code is binary and may hold zero bytes, so the string is built from
                // an iterator range, not from a C string. Bad Base64 throws and drops the whole
                // local list.
                const Bytes raw = base64_decode(code);
                // A code longer than the one-byte length is refused here, before
                // any command of the document is handed out.
                list.push_back(std::make_unique<doc_command<tavrix::AssignMarkCommand>>(
                    password, std::string(raw.begin(), raw.end()), false));
            }
        }
    }

    std::array<std::uint64_t, 6> taxes{};
    // Counts down from index 5 to 0, and the payment totals follow in the order below. With
    // several bad amounts, this order decides which is named: "*doc.vat6_sum" comes before
    // "*doc.vat1_sum", and cash is last.
    for (std::size_t i = taxes.size(); i-- > 0;)
        taxes[i] = money(document.vat_sum[i], "*doc.vat" + std::to_string(i + 1) + "_sum");
    const std::uint64_t counter_grant = money(document.total_counter_grant, "*doc.total_counter_grant");
    const std::uint64_t postpay = money(document.total_postpay, "*doc.total_postpay");
    const std::uint64_t prepay = money(document.total_prepay, "*doc.total_prepay");
    const std::uint64_t cashless = money(document.total_cashless, "*doc.total_cashless");
    const std::uint64_t cash = money(document.total_cash, "*doc.total_cash");
    // Slots not assigned below keep their value-initialised content. The slot numbers are
    // positions in the closing command, so they must not be packed together.
    tavrix::CloseFsCheckExCommand::Payments payments{};
    payments[0] = tavrix::fs::toBytes5(cash);
    payments[1] = tavrix::fs::toBytes5(cashless);
    payments[13] = tavrix::fs::toBytes5(prepay);
    payments[14] = tavrix::fs::toBytes5(postpay);
    payments[15] = tavrix::fs::toBytes5(counter_grant);
    tavrix::CloseFsCheckExCommand::TaxSums tax_sums{};
    // Runs over the size of TaxSums but reads taxes, so TaxSums must not hold more than six
    // entries.
    for (std::size_t i = 0; i < tax_sums.size(); ++i)
        tax_sums[i] = tavrix::fs::toBytes5(taxes[i]);
    // Uses the derived wrapper, not a plain doc_command, because the check result is filled from
    // this answer.
    list.push_back(std::make_unique<fs_close_check>(password, payments, std::uint8_t{99}, tax_sums,
                                                    static_cast<std::uint8_t>(document.tax_system_type),
                                                    std::string()));
    // Reached only when every command has been built, so a failure above leaves commands_ without
    // a half-made receipt.
    for (auto& command : list)
        commands_.push_back(std::move(command));
}

}  // namespace dapi
