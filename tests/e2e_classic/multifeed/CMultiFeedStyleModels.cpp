/*
 * Two CHelvane variants that set dwDuplexMultiFeedStyle in the constructor body, after the base is
 * built; the style 2 model also passes its own feature list, which contains 62.
 */
#include "CMultiFeedStyle1Model.h"
#include "CMultiFeedStyle2Model.h"

namespace classic {

namespace {
const Device_Features kStyle2Features[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 66, 61, 62, 0};
}  // namespace

CMultiFeedStyle1Model::CMultiFeedStyle1Model() { dwDuplexMultiFeedStyle = 1; }

CScanner *CMultiFeedStyle1Model::Create() { return new CMultiFeedStyle1Model; }

CMultiFeedStyle2Model::CMultiFeedStyle2Model() : CHelvane(kStyle2Features) { dwDuplexMultiFeedStyle = 2; }

CScanner *CMultiFeedStyle2Model::Create() { return new CMultiFeedStyle2Model; }

}  // namespace classic
