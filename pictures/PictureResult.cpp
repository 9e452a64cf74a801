#include "PictureResult.h"

const char *refusalName(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::None:
        return "none";
    case RefusalReason::Missing:
        return "missing";
    case RefusalReason::NotRegularFile:
        return "not_regular_file";
    case RefusalReason::Unreadable:
        return "unreadable";
    case RefusalReason::OverBudget:
        return "over_budget";
    case RefusalReason::TooManyScans:
        return "too_many_scans";
    case RefusalReason::Incomplete:
        return "incomplete";
    case RefusalReason::Undecodable:
        return "undecodable";
    case RefusalReason::EmptyTarget:
        return "empty_target";
    case RefusalReason::Cancelled:
        return "cancelled";
    case RefusalReason::UnknownFormat:
        return "unknown_format";
    case RefusalReason::ArithmeticCoded:
        return "arithmetic_coded";
    case RefusalReason::TooMuchWork:
        return "too_much_work";
    case RefusalReason::ChangedWhileRead:
        return "changed_while_read";
    case RefusalReason::Damaged:
        return "damaged";
    case RefusalReason::Unsupported:
        return "unsupported";
    }
    return "unknown";
}
