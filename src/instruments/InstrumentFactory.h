#pragma once
// Turns an instrument selection into a new, unconnected instrument.
#include <memory>

#include "GenericFactory.h"
#include "InstrumentInterface.h"
#include "InstrumentSelection.h"

using InstrumentFactoryType = GenericFactory<InstrumentInterface, std::string>;

// The process-wide factory; empty until the first RegisterInstruments.
extern std::shared_ptr<InstrumentFactoryType> InstrumentFactory;

// Fills the factory from the family list once; later calls do nothing.
void RegisterInstruments();
// Forgets the factory so that the next use registers the families again.
void ResetInstrumentFactory();

// A registered device name creates its family's instrument; otherwise an
// empty name gives the default (Talvex) instrument, and a vendor's own
// family takes the name. Never empty.
std::shared_ptr<InstrumentInterface> CreateInstrument(const InstrumentSelection& selection);
