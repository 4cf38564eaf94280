// The shape every kvk.txd must have, whatever the card held: 16 lines in
// row order, each its key text and a converted value of at most 29 bytes,
// each ended by CR LF.
#pragma once

#include <stddef.h>

#include <string>

// The bytes as handed to the file, with the CR that text mode puts before
// each LF taken out again; fails the run when an LF stands without its CR.
std::string RequireTextMode(const std::string& file);

// true when `written` from `position` on holds rows `firstRow` to 16 in
// that shape and nothing behind them. A value may hold a line feed (value
// byte 0x0A), so lines are told apart by the keys that must follow.
bool HasRowsFrom(const std::string& written, int firstRow, size_t position);

// Fails the run unless the whole file has that shape.
void RequireDataFileShape(const std::string& file);
