// The launcher's helpers for the fiscal storage and discovery: an announcement
// datagram reaches a loopback socket the test chose, documents put in are read
// back, and the tag and upload views answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "support/emulator.h"

namespace {

using tavrix::test::Emulator;

TEST(EmulatorFsHelpers, AnnouncementReachesTheNamedPort) {
    Emulator emu;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0, so the system picks a free one, and getsockname reads it back. Binding
    // comes before the announcement because a datagram sent to an unbound port would be lost.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // A lost datagram makes recv fail after ten seconds instead of hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::uint16_t port = ntohs(addr.sin_port);

    ASSERT_TRUE(emu.sendAnnouncement(port, "x KKT SN 0012; IP 127.0.0.1; port 7778 y"));
    char buffer[256] = {};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Must stop the test on failure: -1 cast to an unsigned size below would be a huge length.
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "x KKT SN 0012; IP 127.0.0.1; port 7778 y");

    // Without a text of its own, the announcement carries the default serial number and the port
    // this emulator listens on.
    ASSERT_TRUE(emu.sendAnnouncement(port));
    n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
              "KKT SN 17000123; IP 127.0.0.1; port " + std::to_string(emu.port()));
    ::close(fd);
}

TEST(EmulatorFsHelpers, DocumentsTagsAndUploads) {
    Emulator emu;
    // The second argument is a run of JSON members without the outer braces; the number 40 given
    // there is the one returned and the key for reading the document back.
    const std::uint32_t number = emu.fsAddDocument(21, R"("fields": {"count": 2}, "number": 40)");
    EXPECT_EQ(number, 40u);
    EXPECT_NE(emu.fsDocument(40).find("\"type\":21"), std::string::npos) << emu.fsDocument(40);
    // No document was added under 41, and the view answers with the JSON word null rather than an
    // empty text.
    EXPECT_EQ(emu.fsDocument(41), "null");
    // These are plain text searches, so the spacing counts: a space follows the colon here, but
    // none does in the document's type above. The added document leaves both the pending list and
    // the upload buffers empty.
    EXPECT_NE(emu.fsTags().find("\"pending\": []"), std::string::npos) << emu.fsTags();
    EXPECT_NE(emu.fsUpload().find("\"buffers\": {}"), std::string::npos) << emu.fsUpload();
}

}  // namespace
