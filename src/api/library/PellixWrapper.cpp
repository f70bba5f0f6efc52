// The shared library holds all of pellix_core (linked whole); the exports are in api/exports.cpp
// and only their nine names are visible outside.
