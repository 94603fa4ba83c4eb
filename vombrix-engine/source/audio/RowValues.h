#pragma once

#include "state/Module.h"

#include <cstdint>

// Small helpers the audio modules share when storing row values.
namespace RowValues
{
// Stores an integer row through Module::setParameter with the value clamped to the row's range,
// so rows that index tables (controller slots, key ranges, outputs) never hold a value outside
// what their readers expect, whichever road the value came by.
void storeClamped(Module& module, int row, ParamValue& value);

// Whether a type name starts with prefix.
bool hasPrefix(const char* typeName, const char* prefix);
} // namespace RowValues
