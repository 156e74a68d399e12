/*
 * Holds three fixed generation presets and one atomic pointer that SelectGeneration() swaps and
 * CurrentGeneration() reads.
 */
#include "KzGeneration.h"

#include <atomic>

namespace kz {

const KzGeneration kReferenceGeneration = {"reference", 7, false, false, false, true, true};
const KzGeneration kNewestGeneration = {"newest", KZ_EXTENDED_TABLE_MAX, true, true, true, false, true};
const KzGeneration kGeneration01 = {"libusb-0.1", 7, false, false, false, true, false};

namespace {
std::atomic<const KzGeneration *> gGeneration{&kReferenceGeneration};
}  // namespace

const KzGeneration &CurrentGeneration() { return *gGeneration.load(std::memory_order_acquire); }

// Stores the address and makes no copy, so the object passed in must outlive later
// CurrentGeneration() calls.
void SelectGeneration(const KzGeneration &generation) { gGeneration.store(&generation, std::memory_order_release); }

}  // namespace kz
