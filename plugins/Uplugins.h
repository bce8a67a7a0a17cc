#pragma once
// The plug-ins of this build, handed to the termination manager by name. The
// router core cannot see the plug-in layer, so the program calls this once
// before it starts the router thread; each plug-in adds its own line.
void RegisterPlugIns();
