// Model-specific keys of the debug configuration file ("Debug.conf").
#ifndef KZ_MODELCONFIG_H
#define KZ_MODELCONFIG_H

namespace kz {

// Reads a decimal value of a model key; false when there is no such key
// (or no usable configuration file).
bool ReadModelConfigNumber(const char *key, long *value);

}  // namespace kz

#endif
