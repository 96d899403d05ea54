// The parsing side of a two-thread parse, as the driver sees it: the encoder
// that expat reports to in the helper thread. Never installed.
#ifndef DENDREL_READ_PIPELINE_H
#define DENDREL_READ_PIPELINE_H

#include <expat.h>

namespace dendrel::read::pipeline {

class Encoder;

// Makes encoder the user data of parser and installs, for every handler
// that install_handlers() installs, one that writes the report down.
void install_encoder(XML_Parser parser, Encoder *encoder) noexcept;

// Notes that an XML_Parse call begins, as the builder must learn.
void begin_call(Encoder *encoder, bool split_input) noexcept;

}  // namespace dendrel::read::pipeline

#endif
