#pragma once
// The self-check that every model class offers and runs at the start of its
// operations (as an "Invariant" contract check).

class ClassInvariant {
public:
    ClassInvariant() = default;
    virtual ~ClassInvariant() = default;
    virtual bool classInvariant() const = 0;

protected:
    ClassInvariant(const ClassInvariant&) = default;
    ClassInvariant& operator=(const ClassInvariant&) = default;
};
