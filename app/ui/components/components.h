#pragma once
// Every shared component, for screens that use several.
#include "action.h"
#include "basics.h"
#include "charts.h"
#include "common.h"
#include "dialog.h"
#include "drop_zone.h"
#include "fields.h"
#include "paged_list.h"
#include "tabs.h"
#include "toast.h"
