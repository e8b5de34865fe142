// Serial-port transport over Asio's POSIX serial port.
#pragma once

#include <boost/asio/serial_port.hpp>
#include <iosfwd>
#include <string>

#include "link/asio_layer.h"

namespace tvx_tools {

enum Parity : int32_t { NoParity = 0, EvenParity = 2, OddParity = 3, SpaceParity = 4, MarkParity = 5 };
enum StopBits : int32_t { OneStop = 1, TwoStop = 2, OneAndHalfStop = 3 };
enum FlowControl : int32_t { NoFlowControl = 0, HardwareControl = 1, SoftwareControl = 2 };

// Enumerator names; "Unknown" for a value outside the list.
const char* toString(Parity value);
const char* toString(StopBits value);
const char* toString(FlowControl value);
std::ostream& operator<<(std::ostream& out, Parity value);
std::ostream& operator<<(std::ostream& out, StopBits value);
std::ostream& operator<<(std::ostream& out, FlowControl value);

// Device path of a port name: COM<n> is the n-th built-in port
// (/dev/ttyS<n-1>), an absolute path stays as it is, and any other name is
// taken under /dev (ttyUSB0 is /dev/ttyUSB0).
std::string serialDevicePath(const std::string& portName);

class SerialIO : public ASIOLayer<boost::asio::serial_port> {
public:
    SerialIO(std::string portName, int32_t baudRate, int32_t characterSize, StopBits stopBits, Parity parity,
             FlowControl flowControl);
    ~SerialIO() override;

    bool hasOption(const std::string& name) const override;
    int32_t getOption(const std::string& name) const override;
    void setOption(const std::string& name, int32_t value) override;

    const std::string& port() const { return portName; }
    int32_t baud() const { return baudRate; }
    int32_t dataBits() const { return characterSize; }
    StopBits stop() const { return stopBits; }
    Parity parityMode() const { return parity; }
    FlowControl flow() const { return flowControl; }

    std::size_t pendingInput(boost::system::error_code& ec) override;

protected:
    bool openImpl() override;
    void closeImpl() override;

private:
    void applySettings();

    std::string portName;
    int32_t baudRate;
    int32_t characterSize;
    StopBits stopBits;
    Parity parity;
    FlowControl flowControl;
};

}  // namespace tvx_tools
