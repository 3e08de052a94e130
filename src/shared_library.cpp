// The shared library is lin_host linked as a whole archive: PROTO_Interface lives in
// host/plugin_entry.cpp and pulls in the layers. This file only gives the target a source.
