/*
 * Splits a Telnet byte stream into line data and option events with a state machine that moves one
 * byte at a time, and builds the escaped bytes for the other direction. Feed runs the machine and
 * hands the byte after an IAC to Command. The state, the pending verb and the unfinished
 * subnegotiation stay in the Decoder between calls, so a sequence may be cut at any byte. The
 * Append functions keep no state and only add to the end of *out.
 */
#include "line/Telnet.h"

namespace velta::line::telnet {

// Takes the byte after an IAC, met in data or inside a subnegotiation. Each branch has to set
// state_, because Feed leaves it at Iac or SubIac.
void Decoder::Command(uint8_t b, std::vector<uint8_t>* data) {
    switch (b) {
        case kIac:
            data->push_back(kIac);
            state_ = State::Data;
            break;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            verb_ = b;
            state_ = State::Verb;
            break;
        case kSb:
            state_ = State::SubOption;
            break;
        default:  // NOP, GA and the like carry nothing for a serial line
            state_ = State::Data;
            break;
    }
}

// Data and events go to separate vectors, so the order of a data byte relative to an event of the
// same call is not kept.
void Decoder::Feed(const uint8_t* in, size_t size, std::vector<uint8_t>* data,
                   std::vector<Event>* events) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = in[i];
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data->push_back(b);
                break;
            case State::Iac:
                Command(b, data);
                break;
            case State::Verb: {
                const Event::Kind kind = verb_ == kWill   ? Event::Will
                                         : verb_ == kWont ? Event::Wont
                                         : verb_ == kDo   ? Event::Do
                                                          : Event::Dont;
                events->push_back({kind, b, {}});
                state_ = State::Data;
                break;
            }
            case State::SubOption:
                sub_ = {Event::Sub, b, {}};
                state_ = State::SubData;
                break;
            // Once the payload holds 64 bytes the rest is dropped, but the state still follows the
            // stream, so the closing IAC SE is found and the cut event is delivered.
            case State::SubData:
                if (b == kIac)
                    state_ = State::SubIac;
                else if (sub_.payload.size() < kMaxSubnegotiation)
                    sub_.payload.push_back(b);
                break;
            case State::SubIac:
                if (b == kIac) {
                    if (sub_.payload.size() < kMaxSubnegotiation) sub_.payload.push_back(b);
                    state_ = State::SubData;
                    break;
                }
                // IAC SE ends it; any other command ends it too, and is taken as it is.
                events->push_back(std::move(sub_));
                sub_ = {};
                // For example 255 250 44 1 255 251 0 gives a Sub event for option 44 with payload
                // 1, then a Will event for option 0.
                if (b == kSe)
                    state_ = State::Data;
                else
                    Command(b, data);
                break;
        }
    }
}

void AppendEscaped(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < size; ++i) {
        out->push_back(data[i]);
        if (data[i] == kIac) out->push_back(kIac);
    }
}

void AppendCommand(uint8_t verb, uint8_t option, std::vector<uint8_t>* out) {
    out->insert(out->end(), {kIac, verb, option});
}

void AppendSubnegotiation(uint8_t option, const std::vector<uint8_t>& payload,
                          std::vector<uint8_t>* out) {
    out->insert(out->end(), {kIac, kSb, option});
    // Only the payload is doubled, not the framing: a payload byte 240 after a 255 would otherwise
    // read as the closing IAC SE.
    AppendEscaped(payload.data(), payload.size(), out);
    out->insert(out->end(), {kIac, kSe});
}

}  // namespace velta::line::telnet
