/*
 * Drives a serial port through Asio and turns its settings into port options. Opening maps the
 * port name to a device path, opens it, claims it for exclusive use and only then applies the
 * stored settings; a failure in any of these steps is logged, closes the port and gives false. The
 * settings live in the object, not in the port, so each open applies them afresh. The baud rate is
 * the one setting that can be changed after construction, through the named options.
 */
#include "link/serial_io.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cctype>
#include <ostream>
#include <stdexcept>

#include "foundations/log.h"

namespace tvx_tools {

namespace asio = boost::asio;
using Port = asio::serial_port;

const char* toString(Parity value) {
    switch (value) {
        case NoParity:
            return "NoParity";
        case EvenParity:
            return "EvenParity";
        case OddParity:
            return "OddParity";
        case SpaceParity:
            return "SpaceParity";
        case MarkParity:
            return "MarkParity";
    }
    // Reached only by a value cast from outside the enumerators. The switch has no default, so a
    // compiler can warn when a new enumerator lacks its case.
    return "Unknown";
}

const char* toString(StopBits value) {
    switch (value) {
        case OneStop:
            return "OneStop";
        case TwoStop:
            return "TwoStop";
        case OneAndHalfStop:
            return "OneAndHalfStop";
    }
    return "Unknown";
}

const char* toString(FlowControl value) {
    switch (value) {
        case NoFlowControl:
            return "NoFlowControl";
        case HardwareControl:
            return "HardwareControl";
        case SoftwareControl:
            return "SoftwareControl";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& out, Parity value) {
    return out << toString(value);
}
std::ostream& operator<<(std::ostream& out, StopBits value) {
    return out << toString(value);
}
std::ostream& operator<<(std::ostream& out, FlowControl value) {
    return out << toString(value);
}

std::string serialDevicePath(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/')
        return portName;
    // The size check comes first, so indexes 0 to 2 exist and at least one character follows the
    // prefix. Case does not matter: "com3" counts as "COM3".
    const bool comPrefix = portName.size() > 3 &&
                           std::toupper(static_cast<unsigned char>(portName[0])) == 'C' &&
                           std::toupper(static_cast<unsigned char>(portName[1])) == 'O' &&
                           std::toupper(static_cast<unsigned char>(portName[2])) == 'M';
    // At most three characters may follow the prefix, so the number stays within 999 and cannot
    // overflow.
    if (comPrefix && portName.size() <= 6) {
        unsigned number = 0;
        bool digits = true;
        for (std::size_t i = 3; i < portName.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(portName[i]))) {
                digits = false;
                break;
            }
            number = number * 10 + static_cast<unsigned>(portName[i] - '0');
        }
        // COM numbers start at 1 and ttyS numbers at 0: "COM1" gives /dev/ttyS0 and "COM12" gives
        // /dev/ttyS11. "COM0", "COM1A" and "COM1234" fall through and are taken as plain names
        // under /dev.
        if (digits && number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + portName;
}

SerialIO::SerialIO(std::string portName_, int32_t baudRate_, int32_t characterSize_, StopBits stopBits_,
                   Parity parity_, FlowControl flowControl_)
    : ASIOLayer(getLogger(fmt::format("SerialIO_{}", static_cast<const void*>(this))),
                mergePartialFromFlags()),
      portName(std::move(portName_)),
      baudRate(baudRate_),
      characterSize(characterSize_),
      stopBits(stopBits_),
      parity(parity_),
      flowControl(flowControl_) {}

SerialIO::~SerialIO() {
    // Closed here because a virtual call made from the base destructor would no longer reach this
    // class's closeImpl.
    close();
}

bool SerialIO::hasOption(const std::string& name) const {
    return name == "baudrate";
}

int32_t SerialIO::getOption(const std::string& name) const {
    return name == "baudrate" ? baudRate : 0;
}

void SerialIO::setOption(const std::string& name, int32_t value) {
    logger->info("set option {} = {}", name, value);
    if (name != "baudrate") {
        logger->error("unknown option {}", name);
        return;
    }
    // Stored before the port is touched: if the port is closed or refuses the rate, the error is
    // only logged, getOption still returns the new value, and the next open tries it.
    baudRate = value;
    try {
        ioObject.set_option(Port::baud_rate(static_cast<unsigned>(value)));
    } catch (const std::exception& e) {
        logger->error("{}", e.what());
    }
}

// Needs an open port, since set_option throws on a closed one. Errors are left to openImpl, which
// closes the port, so a half-configured port is never kept.
void SerialIO::applySettings() {
    ioObject.set_option(Port::baud_rate(static_cast<unsigned>(baudRate)));
    ioObject.set_option(Port::parity(parity == EvenParity  ? Port::parity::even
                                     : parity == OddParity ? Port::parity::odd
                                                           : Port::parity::none));
    if (stopBits == OneAndHalfStop)
        throw std::runtime_error("1.5 stop bits are not supported by serial ports on this system");
    ioObject.set_option(Port::stop_bits(stopBits == TwoStop ? Port::stop_bits::two : Port::stop_bits::one));
    ioObject.set_option(Port::flow_control(flowControl == HardwareControl   ? Port::flow_control::hardware
                                           : flowControl == SoftwareControl ? Port::flow_control::software
                                                                            : Port::flow_control::none));
    // Throws "invalid character_size value" outside 5 to 8.
    ioObject.set_option(Port::character_size(static_cast<unsigned>(characterSize)));
}

bool SerialIO::openImpl() {
    logger->info("port: {}, baudrate: {}, stop bits: {}, parity {}, flow control: {}", portName, baudRate,
                 toString(stopBits), toString(parity), toString(flowControl));
    const std::string device = serialDevicePath(portName);
    try {
        ioObject.open(device);
        // Exclusive use: no other program may open the port while we hold it
        // (TIOCEXCL), and no other open of it may lock it (flock, which also
        // holds against privileged processes).
        const int fd = ioObject.native_handle();
        // LOCK_NB makes a port locked elsewhere fail at once instead of blocking the open. The
        // lock goes away when the descriptor is closed.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            throw boost::system::system_error(errno, boost::system::system_category(), device + " is in use");
        if (::ioctl(fd, TIOCEXCL) != 0)
            throw boost::system::system_error(errno, boost::system::system_category(), device);
        applySettings();
    } catch (const std::exception& e) {
        logger->error("{}", e.what());
        boost::system::error_code ignored;
        // The overload with an error code keeps a failing close from throwing out of this handler.
        if (ioObject.is_open())
            ioObject.close(ignored);
        return false;
    }
    return true;
}

void SerialIO::closeImpl() {
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while the
    // handle is still valid.
    if (ioObject.is_open())
        ::ioctl(ioObject.native_handle(), TIOCNXCL);
    try {
        ioObject.close();
    } catch (const std::exception& e) {
        logger->error("{}", e.what());
    }
}

// Asks the driver how many received bytes wait unread, without consuming them. A return of 0 means
// an empty queue only when `ec` is clear; on failure it comes with the system error.
std::size_t SerialIO::pendingInput(boost::system::error_code& ec) {
    int waiting = 0;
    if (::ioctl(ioObject.native_handle(), FIONREAD, &waiting) != 0) {
        ec.assign(errno, boost::system::system_category());
        return 0;
    }
    ec.clear();
    return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

}  // namespace tvx_tools
