// The library is the newest KZ generation: selected while it loads, before
// any exported call can run.
#include "device/KzGeneration.h"

namespace kz {
namespace {

struct SelectNewest {
  SelectNewest() { SelectGeneration(kNewestGeneration); }
};
const SelectNewest gSelectNewest;

}  // namespace
}  // namespace kz
