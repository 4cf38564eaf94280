# ATDEFLT.COM <irq>     installs an AT BIOS's default handler on IRQ <irq> (2-7)
# ATDEFLT.COM R         writes what it counted to standard output
#
# The original AT BIOS's handler of a hardware interrupt that no driver
# claims: it reads the 8259's in-service register and, when a level is in
# service, masks every level in service (ISR ORed into the mask), then
# sends an end of interrupt. SeaBIOS's handler only sends the end of
# interrupt and DOSBox's is a bare IRET, so this one stands in for the AT's
# at the end of another driver's chain: install it before that driver
# (SERDRV), which then passes it what its UART did not raise. Behind a
# handler that had enabled interrupts and was interrupted (NESTIRQ's on
# IRQ5), it masks that lower level too.
#
# Each call that masked counts in the BIOS's intra-application
# communication area (0040:00F4), and each that masked more than one level
# (0040:00F6), both cleared by the install; `ATDEFLT R` writes them as
# `masked=N` and `nested=N` lines (decimal). No way out: one session per
# install. Ends with 0, 1 on a bad command line. The resident part is 8086
# code.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start

        PIC_IMR = 0x21
        PIC_COMMAND = 0x20
        EOI = 0x20
        COUNT = 0xf4            # in segment 0040h

_start:
        jmp     install

irq_entry:
        push    %ax
        push    %ds
        call    read_in_service
        test    %ah, %ah
        jz      1f                      # no level in service: not a hardware interrupt
        in      $PIC_IMR, %al
        or      %ah, %al
        out     %al, $PIC_IMR
        mov     $EOI, %al
        out     %al, $PIC_COMMAND
        mov     %ah, %al
        dec     %al
        and     %ah, %al                # the levels in service but the highest
        mov     $0x40, %ax
        mov     %ax, %ds
        jz      2f
        incw    COUNT + 2
2:      incw    COUNT
1:      pop     %ds
        pop     %ax
        iret

        .include "tests/e2e/dos/helpers/in_service.inc"

resident_end:

# Start-up only: dropped when the handler stays resident.

install:
        cld
        end_command_tail_with_cr
        call    get_character
        jc      usage
        or      $0x20, %al
        cmp     $'r', %al
        je      report
        call    set_irq
        mov     $word, %di
        call    get_token
        jnc     usage

        cli
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        movw    $0, COUNT
        movw    $0, COUNT + 2
        pop     %ds
        mov     irq_vector, %al
        mov     $0x25, %ah
        mov     $irq_entry, %dx
        int     $0x21
        sti
        jmp     stay_resident

report:
        mov     $text_buffer, %di
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     COUNT + 2, %dx
        mov     COUNT, %ax
        pop     %ds
        push    %dx
        push    %ax
        mov     $key_masked, %si
        call    put_string
        pop     %ax
        call    put_decimal
        call    put_line_end
        mov     $key_nested, %si
        call    put_string
        pop     %ax
        call    put_decimal
        call    put_line_end
        mov     %di, %cx
        mov     $text_buffer, %dx
        sub     %dx, %cx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/resident.inc"
        .include "tests/e2e/dos/helpers/com_args.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: ATDEFLT irq  |  ATDEFLT R\r\n"
usage_end:
key_masked:     .asciz "masked="
key_nested:     .asciz "nested="
port_base:      .word 0                 # com_args.inc's; no port here
mask_bit:       .byte 0
irq_vector:     .byte 0
word:           .skip 128
text_buffer:    .skip 64
