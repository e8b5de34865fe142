#pragma once
// Collects the lines of one logger as "level|text".

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace tavrix::testing {

// The tests compare English catalogue texts: the process language is chosen
// at its first use, after the static initialisers have run.
inline const bool kEnglishTexts = (::setenv("TAVRIX_LANG", "en", 1), true);

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = spdlog::level::to_string_view(msg.level);
        lines_.push_back(std::string(level.data(), level.size()) + "|" +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

inline std::shared_ptr<CaptureSink> capture(const std::shared_ptr<spdlog::logger>& logger) {
    auto sink = std::make_shared<CaptureSink>();
    logger->sinks().push_back(sink);
    return sink;
}

// The trace lines of a capture, without their level prefix.
inline std::vector<std::string> traceLines(const std::shared_ptr<CaptureSink>& sink) {
    std::vector<std::string> out;
    for (const auto& l : sink->lines())
        if (l.rfind("trace|", 0) == 0)
            out.push_back(l.substr(6));
    return out;
}

}  // namespace tavrix::testing
