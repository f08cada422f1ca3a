#pragma once
// The process-wide model definitions that the librarian loads and the preset model reads for
// defaults, value types and coercion. The librarian keeps ownership; until it installs them
// there are none, and the preset code then works without definitions.

class KxEdLibModelDefs;

KxEdLibModelDefs* KxOrvexModelDefinitions();
void KxOrvexSetModelDefinitions(KxEdLibModelDefs* definitions);
