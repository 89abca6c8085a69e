#pragma once
// Shows a reported error the way every handler shows one: the text of its
// number (text 257 with the number when it has none; -1 without a record) in
// a one-button box of its severity. The record is deleted once read.
class ERHError;

// The result of the box, or 0 when its text did not load and nothing was
// shown.
int showErrorReport(ERHError* error);
