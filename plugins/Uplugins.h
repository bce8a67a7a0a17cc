#pragma once
// The plug-ins of this build, registered by their service names: the only
// place that lists them. The program calls this once, before the router
// thread starts.
void RegisterPlugIns();
