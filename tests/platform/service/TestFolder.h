#pragma once
// A scratch folder of the test's own that also serves as SCM_ROOT.
#include <cstdlib>
#include <string>

#include "tests/common/TempFolder.h"
#include "tests/common/WaitUntil.h"

class TTestFolder : public TTempFolder {
 public:
  TTestFolder() : TTempFolder("muva-service") { setenv("SCM_ROOT", Scm().c_str(), 1); }
  std::string Scm() const { return Path() + "/scm"; }
};
