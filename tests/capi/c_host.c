/* A point-of-sale host written in C over libtavrix.so: it takes the library's
 * log through its own callback, starts the device emulator, connects to it,
 * beeps, reads texts into small and exact buffers, follows the property-changed
 * callback and releases its handles; every method fails on a null handle; a
 * socket the host connected itself carries Connect, Beep and a sale
 * (tcpfd://), and a method called from the changed callback is refused.
 *
 *   c_host PYTHON3 EMULATOR_SCRIPT
 *   c_host --late         the callback registered after the first handle
 *   c_host --null-first   a null callback registered before the first handle
 *
 * Exit status 0 when every check holds; each failure is printed. */

#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavrix/c_interface.h"

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* ---- Log callbacks ---------------------------------------------------------------- */

static size_t linesA = 0, linesB = 0;
static bool bannerSeen = false, creationSeen = false, namedLoggerSeen = false, endSeen = false;

static void logA(const char* text, size_t length) {
    ++linesA;
    CHECK(strlen(text) == length);
    CHECK(length >= 2 && text[length - 1] == '\n');
    if (strstr(text, "classic_interface()") != NULL && strstr(text, "~classic_interface()") == NULL)
        creationSeen = true;
    if (strstr(text, "[ci_c-host ") != NULL)
        namedLoggerSeen = true;
    if (linesA == 1)
        bannerSeen = strstr(text, "classic_interface()") == NULL; /* something before the object */
}

static void logB(const char* text, size_t length) {
    ++linesB;
    CHECK(strlen(text) == length);
    if (strstr(text, "~classic_interface()") != NULL)
        endSeen = true;
}

/* ---- Property-changed callback -------------------------------------------------------- */

static c_classic_handle lastHandle = NULL;
static int resultCodeChanges = 0, ecrModeChanges = 0, tlvHexChanges = 0;

static void changed(c_classic_handle handle, const char* name, size_t length) {
    CHECK(strlen(name) == length);
    lastHandle = handle;
    if (strcmp(name, "ResultCode") == 0)
        ++resultCodeChanges;
    if (strcmp(name, "ECRMode") == 0)
        ++ecrModeChanges;
    if (strcmp(name, "TLVDataHex") == 0)
        ++tlvHexChanges;
}

/* ---- The emulator ----------------------------------------------------------------------- */

static pid_t emulator = -1;

/* Starts the emulator on an ephemeral loopback port and returns the port. */
static int startEmulator(const char* python, const char* script, const char* journal) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    emulator = fork();
    if (emulator < 0)
        return -1;
    if (emulator == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp(python, python, script, "--tcp", "127.0.0.1:0", "--journal", journal, (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {0};
    int port = -1;
    if (out != NULL && fgets(line, sizeof line, out) != NULL)
        port = atoi(line);
    /* The pipe stays open: the emulator writes nothing more to it. */
    return port;
}

/* Whether the emulator's journal holds a line with the text. */
static bool journalHas(const char* journal, const char* text) {
    FILE* f = fopen(journal, "r");
    if (f == NULL)
        return false;
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != NULL)
        found = strstr(line, text) != NULL;
    fclose(f);
    return found;
}

static void stopEmulator(void) {
    if (emulator > 0) {
        kill(emulator, SIGTERM);
        waitpid(emulator, NULL, 0);
        emulator = -1;
    }
}

/* ---- Where the log goes when the callback comes late or null ---------------------------- */

static char logDir[64], logFile[96];

/* Points the library's log file into a fresh directory. */
static void useTemporaryLogFile(void) {
    strcpy(logDir, "/tmp/tavrix_c_host_XXXXXX");
    CHECK(mkdtemp(logDir) != NULL);
    snprintf(logFile, sizeof logFile, "%s/tavrix.log", logDir);
    setenv("TAVRIX_LOG_PATH", logFile, 1);
}

static long logFileSize(void) {
    FILE* f = fopen(logFile, "rb");
    if (f == NULL)
        return -1;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size;
}

static void removeTemporaryLogFile(void) {
    remove(logFile);
    rmdir(logDir);
}

static void someCalls(c_classic_handle h) {
    Set_StringForPrinting(h, "text", SIZE_MAX);
    CHECK(AboutBox(h) == -12);
    CHECK(Get_ResultCode(h) == -12);
}

static int finish(void) {
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}

/* After the first handle the log keeps its destination, the file. */
static int lateCallback(void) {
    useTemporaryLogFile();
    c_classic_handle h = c_classic_init("late");
    CHECK(h != NULL);
    setLogCallback(logA);
    someCalls(h);
    c_classic_deinit(h);
    CHECK(linesA == 0);
    CHECK(logFileSize() >= 0); /* the file exists; its lines may still be buffered */
    removeTemporaryLogFile();
    return finish();
}

/* Null first: nothing is logged anywhere until a function is given. */
static int nullFirst(void) {
    useTemporaryLogFile();
    setLogCallback(NULL);
    c_classic_handle h = c_classic_init("silent");
    CHECK(h != NULL);
    someCalls(h);
    CHECK(logFileSize() == -1);
    setLogCallback(logA);
    someCalls(h);
    CHECK(linesA > 0);
    c_classic_deinit(h);
    CHECK(logFileSize() == -1);
    removeTemporaryLogFile();
    return finish();
}

/* Unnamed and empty-named objects log under "ci_" and their address, or "ci_" alone. */
static bool addressLoggerSeen = false, emptyLoggerSeen = false;

static void logNames(const char* text, size_t length) {
    (void)length;
    if (strstr(text, "[ci_0x") != NULL)
        addressLoggerSeen = true;
    if (strstr(text, "[ci_ ") != NULL && strstr(text, "classic_interface()") != NULL)
        emptyLoggerSeen = true;
}

/* A loopback port that refuses connections: bound, never listened on. The
 * socket stays open so that nobody else takes the port meanwhile. */
static int refusingPort(int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (*fd < 0 || bind(*fd, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(*fd, (struct sockaddr*)&address, &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

/* ---- Null handles ------------------------------------------------------------------------------ */

/* Every method function, from the method catalogue, fails on a null handle. */
static void nullHandleMethodsFail(void) {
    int methods = 0;
#define TAVRIX_METHOD(Name, Operation, State, CInterface) \
    TAVRIX_C_IF_METHOD_##CInterface(CHECK(Name(NULL) == -8); ++methods;)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
    CHECK(methods > 300);
    CHECK(Get_ResultCode(NULL) == 0);
    Set_Price(NULL, 5);
}

/* ---- Calls from inside the property-changed callback ------------------------------------------- */

static int innerDisconnect = 1, innerBeep = 1;
static bool innerSetterWorked = false;

static void reenter(c_classic_handle handle, const char* name, size_t length) {
    (void)length;
    if (strcmp(name, "Connected") != 0 || innerDisconnect != 1)
        return;
    innerDisconnect = Disconnect(handle);
    innerBeep = Beep(handle);
    Set_StringForPrinting(handle, "inside", SIZE_MAX);
    char text[16];
    innerSetterWorked = Get_StringForPrinting(handle, text, sizeof text) == 6 && strcmp(text, "inside") == 0;
}

/* ---- A socket of the host's own: tcpfd:// ------------------------------------------------------- */

static int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return -1;
    return fd;
}

/* Connect, Beep and a sale over a socket this host connected to the emulator;
 * a method from inside the changed callback is refused meanwhile. */
static void overTheHostsSocket(int port, const char* journal) {
    const int fd = connectTo(port);
    CHECK(fd >= 0);
    c_classic_handle h = c_classic_init("c-host-tcpfd");
    CHECK(h != NULL);
    if (fd < 0 || h == NULL)
        return;
    char uri[64];
    snprintf(uri, sizeof uri, "tcpfd://%d?timeout=3000", fd);
    Set_ConnectionURI(h, uri, SIZE_MAX);
    setPropertyChangedCallback(h, reenter);
    const int connected = Connect(h);
    CHECK(connected == 0);
    CHECK(connected == Get_ResultCode(h));
    CHECK(innerDisconnect == -8);
    CHECK(innerBeep == -8);
    CHECK(innerSetterWorked);
    CHECK(Get_Connected(h));
    setPropertyChangedCallback(h, NULL);
    CHECK(Beep(h) == 0);
    Set_Price(h, 1250);
    Set_Quantity(h, 2.0);
    Set_StringForPrinting(h, "tea", SIZE_MAX);
    CHECK(Sale(h) == 0);
    CHECK(journalHas(journal, "\"data\": \"8001000000"));
    CHECK(CancelCheck(h) == 0);
    CHECK(Disconnect(h) == 0);
    CHECK(!Get_Connected(h));
    c_classic_deinit(h);
}

/* ---- The host ------------------------------------------------------------------------------ */

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--late") == 0)
        return lateCallback();
    if (argc == 2 && strcmp(argv[1], "--null-first") == 0)
        return nullFirst();
    if (argc < 3) {
        fprintf(stderr, "usage: %s PYTHON3 EMULATOR_SCRIPT\n", argv[0]);
        return 2;
    }

    /* The log goes to the callback only when it is registered first. */
    setLogCallback(logA);

    char journalDir[] = "/tmp/tavrix_c_host_XXXXXX";
    CHECK(mkdtemp(journalDir) != NULL);
    char journal[64];
    snprintf(journal, sizeof journal, "%s/journal.jsonl", journalDir);
    const int port = startEmulator(argv[1], argv[2], journal);
    CHECK(port > 0);

    c_classic_handle h = c_classic_init("c-host");
    CHECK(h != NULL);
    if (h == NULL)
        return 1;
    CHECK(creationSeen);
    CHECK(namedLoggerSeen);
    CHECK(bannerSeen);

    setPropertyChangedCallback(h, changed);

    char uri[128];
    snprintf(uri, sizeof uri, "tcp://127.0.0.1:%d?timeout=3000", port);
    Set_ConnectionURI(h, uri, SIZE_MAX);

    /* The URI read back: length first, then an exact buffer, then a short one. */
    const size_t uriLength = Get_ConnectionURI(h, NULL, 0);
    CHECK(uriLength > strlen("tcp://127.0.0.1:"));
    char* exact = malloc(uriLength + 1);
    CHECK(Get_ConnectionURI(h, exact, uriLength + 1) == uriLength);
    CHECK(exact[uriLength] == '\0');
    CHECK(strncmp(exact, uri, strlen("tcp://127.0.0.1:")) == 0);
    char small[8];
    memset(small, '#', sizeof small);
    CHECK(Get_ConnectionURI(h, small, 5) == uriLength);
    CHECK(memcmp(small, "tcp:\0###", 8) == 0);
    free(exact);

    const int connected = Connect(h);
    CHECK(connected == Get_ResultCode(h));
    CHECK(connected == 0);
    if (connected == 0) {
        CHECK(Get_Connected(h));
        resultCodeChanges = 0;
        const int beep = Beep(h);
        CHECK(beep == 0);
        /* The device got the beep with the default operator password 1. */
        CHECK(journalHas(journal, "\"data\": \"1301000000\""));
        CHECK(Get_ResultCode(h) == 0);
        char text[64];
        const size_t n = Get_ResultCodeDescription(h, text, sizeof text);
        CHECK(n == strlen("No errors") && strcmp(text, "No errors") == 0);
        CHECK(GetShortECRStatus(h) == 0);
        CHECK(ecrModeChanges >= 1);
        CHECK(lastHandle == h);
    } else {
        char text[256];
        Get_ResultCodeDescription(h, text, sizeof text);
        fprintf(stderr, "Connect: %d %s\n", connected, text);
    }

    /* A method the library does not implement: -12, which is a change of
     * ResultCode after a successful call. */
    resultCodeChanges = 0;
    lastHandle = NULL;
    CHECK(AboutBox(h) == -12);
    CHECK(Get_ResultCode(h) == -12);
    if (connected == 0) {
        CHECK(resultCodeChanges == 1);
        CHECK(lastHandle == h);
    }
    {
        const size_t n = Get_ResultCodeDescription(h, NULL, 0);
        CHECK(n == strlen("Not supported"));
        char cut[5];
        CHECK(Get_ResultCodeDescription(h, cut, sizeof cut) == n);
        CHECK(strcmp(cut, "Not ") == 0);
        char fit[14];
        CHECK(Get_ResultCodeDescription(h, fit, sizeof fit) == n);
        CHECK(strcmp(fit, "Not supported") == 0);
        char one[1] = {'#'};
        CHECK(Get_ResultCodeDescription(h, one, 1) == n);
        CHECK(one[0] == '\0');
    }

    /* Byte arrays: exact size, no terminator. */
    {
        const uint8_t tlv[] = {0x07, 0x04, 0x02, 0x00, 0x31, 0x00};
        Set_TLVData(h, tlv, sizeof tlv);
        uint8_t back[8];
        memset(back, 0xEE, sizeof back);
        CHECK(Get_TLVData(h, back, sizeof back) == sizeof tlv);
        CHECK(memcmp(back, tlv, sizeof tlv) == 0 && back[6] == 0xEE);
        /* Its hex twin changed, reported with this handle. */
        CHECK(tlvHexChanges == 1);
        CHECK(lastHandle == h);
    }

    /* The members that always fail return, and the object stays usable. */
    CHECK(!MethodSupported(h));
    SetFieldMaxValue(h, 1);

    /* A second log callback takes the following lines; null drops them. */
    const size_t beforeSwitch = linesA;
    setLogCallback(logB);
    Set_StringForPrinting(h, "line", SIZE_MAX);
    CHECK(linesB > 0);
    CHECK(linesA == beforeSwitch);
    setLogCallback(NULL);
    const size_t countB = linesB;
    Set_StringForPrinting(h, "quiet", SIZE_MAX);
    CHECK(linesB == countB && linesA == beforeSwitch);
    setLogCallback(logB);

    /* A setter whose member fails leaves its reason in ResultCode. */
    c_classic_handle unreachable = c_classic_init(NULL);
    CHECK(unreachable != NULL);
    int refusing = -1;
    const int closedPort = refusingPort(&refusing);
    CHECK(closedPort > 0);
    snprintf(uri, sizeof uri, "tcp://127.0.0.1:%d?timeout=500", closedPort);
    Set_ConnectionURI(unreachable, uri, SIZE_MAX);
    Set_Connected(unreachable, true);
    close(refusing);
    CHECK(!Get_Connected(unreachable));
    CHECK(Get_ResultCode(unreachable) != 0);
    CHECK(Get_ResultCodeDescription(unreachable, NULL, 0) > 0);
    c_classic_deinit(unreachable);

    if (connected == 0)
        CHECK(Disconnect(h) == 0);
    c_classic_deinit(h);
    c_classic_deinit(NULL);
    nullHandleMethodsFail();
    overTheHostsSocket(port, journal);
    CHECK(endSeen);
    stopEmulator();
    remove(journal);
    rmdir(journalDir);

    setLogCallback(logNames);
    c_classic_deinit(c_classic_init(NULL));
    c_classic_deinit(c_classic_init(""));
    CHECK(addressLoggerSeen);
    CHECK(emptyLoggerSeen);
    return finish();
}
