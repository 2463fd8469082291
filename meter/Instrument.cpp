/*
 * Gives a calibration one way to select an output and read volts, whether a SCPI meter or a person
 * supplies the number. OpenInstrument picks the transport, opens it and hands it to a
 * ScpiInstrument, which sends its commands through a ScpiClient on that transport. The manual
 * instrument has no transport and calls the operator's callback instead. Failures return a code
 * and leave their text in the object, or in the error argument while opening.
 */
#include "meter/Instrument.h"

#include "base/Text.h"
#include "meter/MeterResult.h"
#include "meter/TcpTransport.h"
#include "meter/UsbtmcTransport.h"

namespace meter {

// client_ is built from the members transport_ and options_, so both must stay declared before it
// in the class; the parameter transport is already null by then.
ScpiInstrument::ScpiInstrument(std::unique_ptr<Transport> transport, ScpiOptions options)
    : transport_(std::move(transport)),
      options_(std::move(options)),
      client_(*transport_, options_.timeout) {}

// The first failing step ends the chain and its code is returned. Clear comes before the range is
// set because *CLS empties the error queue, so older entries are not blamed on the CONF command.
int ScpiInstrument::Prepare() {
    int code = client_.Identify(identity_);
    if (code == meOk) code = client_.Clear();
    if (code == meOk) code = client_.ConfigureDcVolts(options_.rangeVolts);
    if (code != meOk) return Fail(code, client_.ErrorText());
    return meOk;
}

int ScpiInstrument::SelectOutput(int output) {
    if (!options_.channels.Empty()) {
        // A map that is present but too short is an error, with no fallback to moving leads:
        // "101,102" and output 2 give meBadChannelMap.
        const int channel = options_.channels.ChannelOf(output);
        if (channel == 0)
            return Fail(meBadChannelMap,
                        TrF("Výstup AOUT{1} nemá v přiřazení kanálů svůj kanál.", output));
        if (int code = client_.CloseChannel(channel)) return Fail(code, client_.ErrorText());
        return meOk;
    }
    if (!options_.moveLeads)
        return Fail(
            meStopped,
            TrF("Přepojte měřidlo na výstup AOUT{1}: bez přiřazení kanálů to musí udělat obsluha.",
                output));
    if (int code = options_.moveLeads(output))
        return Fail(code, TrF("Přepojení měřidla na výstup AOUT{1} obsluha nepotvrdila.", output));
    return meOk;
}

int ScpiInstrument::ReadVolts(double& volts) {
    if (int code = client_.Read(volts)) return Fail(code, client_.ErrorText());
    return meOk;
}

// Only remembers the output; ReadVolts passes it on to the operator's callback.
int ManualInstrument::SelectOutput(int output) {
    output_ = output;
    return meOk;
}

int ManualInstrument::ReadVolts(double& volts) {
    if (!ask_) return Fail(meStopped, Tr("Údaj měřidla nemá kdo zadat."));
    // The callback fills a local value, so volts keeps its old content when no reading is given.
    double value = 0.0;
    if (int code = ask_(output_, value))
        return Fail(code, TrF("Údaj pro výstup AOUT{1} nebyl zadán.", output_));
    volts = value;
    return meOk;
}

int OpenInstrument(const MeterTarget& target, const InstrumentOptions& options,
                   std::unique_ptr<Instrument>& instrument, std::string& error) {
    std::unique_ptr<Transport> transport;
    int code = meOk;
    switch (target.kind) {
        case MeterKind::Manual:
            instrument = std::make_unique<ManualInstrument>(options.askReading);
            return meOk;
        case MeterKind::Tcp: {
            auto tcp = std::make_unique<TcpTransport>();
            code = tcp->Open(target.host, target.port, Clock::now() + options.scpi.timeout);
            // The text must be fetched before the move below, which leaves tcp null.
            if (code) error = tcp->ErrorText();
            transport = std::move(tcp);
            break;
        }
        case MeterKind::Usbtmc: {
            auto usb = std::make_unique<UsbtmcTransport>();
            code = usb->Open(target.device);
            if (code) error = usb->ErrorText();
            transport = std::move(usb);
            break;
        }
        case MeterKind::Serial: {
            auto serial = std::make_unique<SerialTransport>();
            SerialSettings settings = options.serial;
            // The speed in the target replaces the one in options.serial; the other serial
            // settings stay as given.
            settings.baud = target.baud;
            code = serial->Open(target.device, settings);
            if (code) error = serial->ErrorText();
            transport = std::move(serial);
            break;
        }
    }
    // After a failed open the transport is destroyed on return and the caller's instrument is left
    // unchanged.
    if (code) return code;
    instrument = std::make_unique<ScpiInstrument>(std::move(transport), options.scpi);
    return meOk;
}

}  // namespace meter
