#pragma once
// The plug-ins of this build, registered by their service names: the only
// place that lists them. The program calls this once, before the router
// thread starts. True when each plug-in took its name; false when a name
// was taken already (a second call), the first registration staying.
bool RegisterPlugIns();
