#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// Writes the pieces straight to standard output in one write where the system
// allows. A failure is remembered (see outputError) and otherwise ignored.
void writeOut(std::span<const std::string_view> pieces);
void writeOut(std::string_view text);

// Writes to standard error, unstyled. Returns 0, or the error number of the
// write that failed; nothing else remembers it.
int writeErr(std::string_view text);

// What the program says when memory ran out outside a request.
inline constexpr std::string_view kOutOfMemoryMessage = "tarnwick: out of memory\n";

// From now on, running out of memory is noted as operator new fails, and
// std::terminate with no exception under way, once memory has run out so
// (or when not even a small block can be had as it is called), ends the
// process with kOutOfMemoryMessage and status 1: the runtime had no memory
// for the exception being thrown (a std::bad_alloc whose own allocation
// failed, its emergency reserve not made at start-up for want of memory). Any other
// termination (a bug: "throw;" outside a handler, a pure virtual call, a
// joinable std::thread destroyed) goes on as it would have, and aborts.
void reportOutOfMemory();

// 0 while every write to standard output has succeeded; otherwise the error
// number of the first one that failed.
int outputError();

// Chooses the styled-output destination once, at start, right after the
// styling switch and whatever it says: a translating writer when standard
// output is a console without virtual-terminal processing, otherwise standard
// output itself.
void chooseDestination();

// Writes the text to the styled-output destination as it stands.
void writeStyled(std::string_view text);

// A one-line message in a style, to the styled-output destination. A line
// break is appended when the template lacks one at its end. With no arguments
// the template is written as it stands ("%" included).
void printStyledMessage(std::span<const int> style, std::string_view tmpl,
                        std::initializer_list<std::string_view> args = {});

// The text in a style, as printStyledMessage writes a text that ends with a
// line break, made to be written later in one piece.
std::string styledText(std::span<const int> style, std::string_view text);

// The template filled with the arguments, in a style, to the styled-output
// destination; nothing is appended.
void printStyledFormat(std::span<const int> style, std::string_view tmpl, std::initializer_list<std::string_view> args);

}  // namespace tw
