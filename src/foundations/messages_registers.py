#!/usr/bin/env python3
"""Writes messages_registers.cpp: the names of the cash and operation registers.

Most register names follow from a few rules (operation x department, payment
type or tax); the rows that differ from the rules and the single names are
listed here. Run it from anywhere after changing a rule or a text:

    python3 src/foundations/messages_registers.py && clang-format -i src/foundations/messages_registers.cpp
"""

import os

# Operation index j: sales, buys, sale refunds, buy refunds.
EN_OP_TITLE = ["Sales", "Buys", "Sales refund", "Buys refund"]
EN_OP = ["sales", "buys", "sale refunds", "buy refunds"]
EN_OP_COUNT = ["sale", "buy", "sale return", "buy return"]
RU_OP = ["продаж", "покупок", "возврата продаж", "возврата покупок"]
RU_OP_CHARGE = ["продажи", "покупок", "возврата продаж", "возврата покупок"]
EN_TAX = ["A", "B", "C", "D"]
RU_TAX = ["А", "Б", "В", "Г"]


def cash_registers():
    en, ru = {}, {}
    for block, (en_end, ru_end) in ((0, (" in receipt", " в чеке")), (121, (" in day", " в смене"))):
        for d in range(1, 17):
            for j in range(4):
                n = block + 4 * (d - 1) + j
                en[n] = f"{EN_OP_TITLE[j]} accumulation in {d} department{en_end}"
                ru[n] = f"Накопление {RU_OP[j]} в {d} отдел{ru_end}"
    for base, en_end, ru_end, discounts in ((64, " in receipt", " в чеке", "from"), (185, " in day", " в смене", "on")):
        for j in range(4):
            en[base + j] = f"Discounts accumulation {discounts} {EN_OP[j]}{en_end}"
            ru[base + j] = f"Накопление скидок с {RU_OP[j]}{ru_end}"
            en[base + 4 + j] = f"Charges accumulation on {EN_OP[j]}{en_end}"
            ru[base + 4 + j] = f"Накопление надбавок на {RU_OP_CHARGE[j]}{ru_end}"
            en[base + 8 + j] = f"Cash payment accumulation of {EN_OP[j]}{en_end}"
            ru[base + 8 + j] = f"Накопление оплат {RU_OP[j]} наличными{ru_end}"
            for k, t in enumerate((2, 3, 4)):
                n = base + 12 + 4 * k + j
                en[n] = f"Payment type {t} accumulation of {EN_OP[j]}{en_end}"
                ru[n] = f"Накопление оплат {RU_OP[j]} видом оплаты {t}{ru_end}"
            for x in range(4):
                n = base + 24 + 4 * x + j
                en[n] = f"Tax {EN_TAX[x]} turnover of {EN_OP[j]}{en_end}"
                ru[n] = f"Оборот по налогу {RU_TAX[x]} с {RU_OP[j]}{ru_end}"
                n = base + 40 + 4 * x + j
                en[n] = f"Tax {EN_TAX[x]} accumulations of {EN_OP[j]}{en_end}"
                ru[n] = f"Накопления по налогу {RU_TAX[x]} с {RU_OP[j]}{ru_end}"
    # English rows that differ from the rules.
    en[103] = "Tax D turnover of buy refunds in receipt in receipt"
    for j in range(4):
        en[169 + j] = f"{EN_OP_TITLE[j]} accumulation in 13 department in receipt"
    en[195] = "Cash payment accumulation of sale refunds day"
    single = {
        120: ("Cash total in ECR at receipt closing moment", "Наличность в кассе на момент закрытия чека"),
        241: ("Cash total in ECR accumulation", "Накопление наличности в кассе"),
        242: ("Cash in accumulation in day", "Накопление внесений за смену"),
        243: ("Cash out accumulation in day", "Накопление выплат за смену"),
        244: ("Non-zeroise sum before fiscalization", "Необнуляемая сумма до фискализации"),
        245: ("Sales total in day from EJ", "Сумма продаж в смене из ЭКЛЗ"),
        246: ("Buys total in day from EJ", "Сумма покупок в смене из ЭКЛЗ"),
        247: ("Sale refunds total in day from EJ", "Сумма возвратов продаж в смене из ЭКЛЗ"),
        248: ("buy refunds total in day from EJ", "Сумма возвратов покупок в смене из ЭКЛЗ"),
        249: ("Canceled sales total in day from EJ", "Сумма аннулированных продаж в смене"),
        250: ("Canceled buys total in day from EJ", "Сумма аннулированных покупок в смене"),
        251: ("Canceled sale refunds total in day from EJ", "Сумма аннулированных возвратов продаж в смене"),
        252: ("Canceled buys refunds total in day from EJ", "Сумма аннулированных возвратов покупок в смене"),
        253: ("No description", "Описание недоступно"),
        254: ("No description", "Описание недоступно"),
        255: ("No description", "Описание недоступно"),
    }
    for n, (e, r) in single.items():
        en[n], ru[n] = e, r
    assert sorted(en) == list(range(256)) and sorted(ru) == list(range(256))
    return en, ru


def cash_registers_ex():
    en, ru = {}, {}
    for t in range(5, 17):
        for j in range(4):
            n = 4096 + 4 * (t - 5) + j
            en[n] = f"{EN_OP_TITLE[j]} accumulation with payment type {t} in receipt"
            ru[n] = f"Накопление оплат {RU_OP[j]} видом оплаты {t} в чеке"
            n = 4144 + 4 * (t - 5) + j
            en[n] = f"Daily {EN_OP_TITLE[j].lower()} accumulation with payment type {t}"
            ru[n] = f"Накопление оплат {RU_OP[j]} видом оплаты {t} в смене"
    n = 4192
    for en_end, ru_end in ((" in receipt", " в чеке"), (" in day", " в смене")):
        for en_kind, ru_kind in (("turnover", "Оборот"), ("accumulations", "Накопления")):
            for tax in ("18/118", "10/110"):
                for j in range(4):
                    en[n] = f"Tax {tax} {en_kind} of {EN_OP[j]}{en_end}"
                    ru[n] = f"{ru_kind} по налогу {tax} с {RU_OP[j]}{ru_end}"
                    n += 1
    en[4143] = "Daily buys refund accumulation with payment type 16"
    en[4224], ru[4224] = "Correction buy receipts summ", "Сумма чеков коррекции прихода"
    en[4225], ru[4225] = "Correction sale receipts summ", "Сумма чеков коррекции расхода"
    assert sorted(en) == list(range(4096, 4226)) and sorted(ru) == list(range(4096, 4226))
    return en, ru


def operation_registers():
    en, ru = {}, {}
    for base, en_head, ru_end in ((0, "Receipt", " в чеке"), (72, "Daily", " в смене")):
        for d in range(1, 17):
            for j in range(4):
                n = base + 4 * (d - 1) + j
                en[n] = f"{en_head} {EN_OP_COUNT[j]} count in department {d}"
                ru[n] = f"Количество {RU_OP[j]} в {d} отдел{ru_end}"
    for j in range(4):
        en[56 + j] = f"Daily {EN_OP_COUNT[j]} count in department 15"
    receipt_ru = ["продажи", "покупки", "возврата продажи", "возврата покупки"]
    plural_ru = ["продажи", "покупки", "возвраты продаж", "возвраты покупок"]
    single = {
        64: ("Receipt sale discount count", None),
        65: ("Receipt buy discount count", None),
        66: ("Return sale receipt discount count", None),
        67: ("Return buy receipt discount count", None),
        68: ("Sale receipt charge count", None),
        69: ("Buy receipt charge count", None),
        70: ("Return sale receipt charge count", None),
        71: ("Return buy receipt charge count", None),
        136: ("Daily sale discount count", None),
        137: ("Daily buy discount count", None),
        138: ("Daily return sale discount count", None),
        139: ("Daily return buy discount count", None),
        140: ("Daily sale charge count", None),
        141: ("Daily buy charge count", None),
        142: ("Daily return sale charge count", None),
        143: ("Daily return buy charge count", None),
        144: ("Daily sale receipt count", "Количество чеков продаж за смену"),
        145: ("Daily buy receipt count", "Количество чеков покупок за смену"),
        146: ("Daily return sale receipt count", "Количество чеков возврата продаж за смену"),
        147: ("Daily return buy receipt count", "Количество чеков возврата покупок за смену"),
        148: ("Sale receipt number", "Номер чека продажи"),
        149: ("Buy receipt number", "Номер чека покупки"),
        150: ("Sale return receipt number", "Номер чека возврата продажи"),
        151: ("Buy return receipt number", "Номер чека возврата покупки"),
        152: ("Document number", "Сквозной номер документа"),
        153: ("Daily cash-in count", "Количество внесений за смену"),
        154: ("Daily cash-out count", "Количество выплат за смену"),
        155: ("Cash-in number", "Номер внесения"),
        156: ("Cash-out number", "Номер выплаты"),
        157: ("Cancelled receipts count", "Количество аннулированных чеков"),
        158: ("X report number", "Номер X-отчета"),
        159: ("Z report number before fiscalization", "Номер суточного отчета с гашением до фискализации"),
        160: ("Total clear number", "Номер общего гашения"),
        161: ("Full fiscal report number", "Номер полного фискального отчета"),
        162: ("Short fiscal report number", "Номер сокращенного фискального отчета"),
        163: ("Printer test number", "Номер тестового прогона"),
        164: ("Register report number", "Номер снятия показаний операционных регистров"),
        165: ("Department report number", "Номер отчета по секциям"),
        166: ("Cancellation count", "Количество аннулирований"),
        167: ("Selftest count", "Количество запусков самотестирования"),
        168: ("EJ activation count", "Количество активизаций ЭКЛЗ"),
        169: ("EJ activation report count", "Количество отчетов по итогам активизации ЭКЛЗ"),
        170: ("EJ report by MAC number count", "Количество отчетов ЭКЛЗ по номеру КПК"),
        171: ("EJ journal report count", "Количество отчетов по контрольной ленте ЭКЛЗ"),
        172: ("EJ dates reprot count", "Количество отчетов ЭКЛЗ в диапазоне дат"),
        173: ("EJ day reports count", "Количество отчетов ЭКЛЗ по сменам"),
        174: ("EJ day total reports count", "Количество отчетов ЭКЛЗ по итогам смены"),
        175: ("EJ department dates reports count", "Количество отчетов ЭКЛЗ по отделам в диапазоне дат"),
        176: ("EJ department and day reports count", "Количество отчетов ЭКЛЗ по отделам в диапазоне смен"),
        177: ("EJ archive close count", "Количество закрытий архива ЭКЛЗ"),
        178: ("Tax report number", "Номер отчета по налогам"),
        179: ("Cancelled sale receipt count", "Количество аннулированных чеков продажи"),
        180: ("Cancelled buy receipt count", "Количество аннулированных чеков покупки"),
        181: ("Cancelled return sale receipt count", "Количество аннулированных чеков возврата продажи"),
        182: ("Cancelled return buy receipt count", "Количество аннулированных чеков возврата покупки"),
        183: ("Daily nonfiscal document count", "Количество нефискальных документов за смену"),
        184: ("Nonfiscal document quantity", "Общее количество нефискальных документов"),
        185: ("Document number", "Номер документа"),
        186: ("Document number (high word)", "Номер документа (старшее слово)"),
        187: ("Stationary FM software check count", "Количество проверок ПО стационарной ФП"),
        188: ("Cashier report number", "Номер отчета по кассирам"),
        196: ("Motor steps count (Low word)", "Количество шагов двигателя (младшее слово)"),
        197: ("Motor steps count (High word)", "Количество шагов двигателя (старшее слово)"),
        198: ("Cut count (Low word)", "Количество отрезов (младшее слово)"),
        199: ("Cut count (High word)", "Количество отрезов (старшее слово)"),
        200: (None, "Общее количество чеков коррекции прихода"),
        201: (None, "Общее количество чеков коррекции расхода"),
        202: (None, "Количество чеков коррекции прихода за смену"),
        203: (None, "Количество чеков коррекции расхода за смену"),
    }
    for j in range(4):
        single[64 + j] = (single[64 + j][0], f"Количество скидок в чеке {receipt_ru[j]}")
        single[68 + j] = (single[68 + j][0], f"Количество надбавок в чеке {receipt_ru[j]}")
        single[136 + j] = (single[136 + j][0], f"Количество скидок на {plural_ru[j]} за смену")
        single[140 + j] = (single[140 + j][0], f"Количество надбавок на {plural_ru[j]} за смену")
    for n, (e, r) in single.items():
        if e is not None:
            en[n] = e
        ru[n] = r
    expected = list(range(0, 189)) + list(range(196, 200))
    assert sorted(en) == expected and sorted(ru) == expected + list(range(200, 204))
    return en, ru


def c_string(text):
    if text is None:
        return "nullptr"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def table(name, en, ru):
    lines = [f"constexpr TextRow {name}[] = {{"]
    for n in sorted(set(en) | set(ru)):
        lines.append(f"    {{{n}, {c_string(en.get(n))}, {c_string(ru.get(n))}}},")
    lines.append("};")
    return "\n".join(lines)


def main():
    out = [
        "// Names of the cash and operation registers.",
        "// Generated by messages_registers.py from its rules; edit the script and rerun it.",
        "",
        '#include "foundations/messages_tables.h"',
        "",
        "namespace tavrix::catalogue {",
        "namespace {",
        "",
        "// Cash registers 0..255.",
        table("kCashRegisters", *cash_registers()),
        "",
        "// Cash registers 4096..4225.",
        table("kCashRegistersEx", *cash_registers_ex()),
        "",
        "// Operation registers (the null texts have no English name).",
        table("kOperationRegisters", *operation_registers()),
        "",
        "}  // namespace",
        "",
        "Rows cashRegisterRows() { return kCashRegisters; }",
        "Rows cashRegisterExRows() { return kCashRegistersEx; }",
        "Rows operationRegisterRows() { return kOperationRegisters; }",
        "",
        "}  // namespace tavrix::catalogue",
        "",
    ]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "messages_registers.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
