#include "app/payroll/income_tax_work.h"
