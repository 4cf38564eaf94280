# SERDONE.COM <port> <ticks>
#
# Waits for a device to finish: first for a byte on COM <port> (1-4, set up
# before, e.g. by SERPING; polled, its UART's interrupts untouched), which
# the device sends after its last byte to the resident SERDRV driver; then
# until SERDRV's count has stayed the same across 2 BIOS ticks (the bytes
# still on their way have arrived). At most <ticks> BIOS ticks (decimal,
# 1-65535) in all. Ends with 0 when both happened, 3 when no byte came, 4
# when the count still grew at the bound, 2 when no driver answers or the
# port is absent, 1 on a bad command line.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .text
        .globl  _start

        MUX_ID = 0xd7
        QUIET_TICKS = 2

_start:
        cld
        end_command_tail_with_cr
        mov     $word, %di
        call    get_token
        jc      usage
        cmp     $1, %cx
        jne     usage
        mov     word, %al
        sub     $'0', %al
        xor     %ah, %ah
        call    com_base
        mov     %ax, port_base
        mov     $0x40, %ax              # the BIOS data area, for its tick
        mov     %ax, %fs

        mov     $word, %di
        call    get_token
        jc      usage
        push    %si
        mov     $word, %si
        call    get_decimal
        jc      usage
        pop     %si
        test    %bx, %bx
        jz      usage
        mov     %bx, bound
        mov     $word, %di
        call    get_token
        jnc     usage                   # nothing may follow

        mov     $MUX_ID << 8, %ax
        int     $0x2f
        cmp     $0xff, %al
        jne     fail
        mov     $signature, %si
        mov     %bx, %di
        mov     $signature_end - signature, %cx
        repe cmpsb
        jne     fail                    # ES:DI: the driver's byte count

        mov     %fs:0x6c, %ax
        mov     %ax, first_tick
        sti

        # The device's byte after its last one.
        mov     port_base, %dx
        add     $5, %dx                 # LSR
wait_line:
        in      %dx, %al
        test    $0x01, %al              # DR
        jnz     line_byte
        call    ticks_spent
        jb      wait_line
        mov     $0x4c03, %ax
        int     $0x21
line_byte:
        mov     port_base, %dx
        in      %dx, %al                # RBR: take it

        # Then the count, until it holds still.
        call    read_count
        mov     %ax, last_count
        mov     %dx, last_count + 2
        mov     %fs:0x6c, %bx           # the tick the count last grew
wait_quiet:
        hlt
        call    ticks_spent
        jae     still_growing
        call    read_count
        cmp     last_count, %ax
        jne     grew
        cmp     last_count + 2, %dx
        jne     grew
        mov     %fs:0x6c, %cx
        sub     %bx, %cx
        cmp     $QUIET_TICKS, %cx
        jb      wait_quiet
        mov     $0x4c00, %ax
        int     $0x21
grew:
        mov     %ax, last_count
        mov     %dx, last_count + 2
        mov     %fs:0x6c, %bx
        jmp     wait_quiet
still_growing:
        mov     $0x4c04, %ax
        int     $0x21

# The driver's count at ES:DI: DX:AX, read with interrupts off.
read_count:
        cli
        mov     %es:(%di), %ax
        mov     %es:2(%di), %dx
        sti
        ret

# Ticks since the start against the bound: CF set while below it. Keeps
# AX and DX.
ticks_spent:
        push    %ax
        mov     %fs:0x6c, %ax
        sub     first_tick, %ax
        cmp     bound, %ax
        pop     %ax
        ret

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/com_base.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: SERDONE port ticks  (port 1-4, ticks decimal)\r\n"
usage_end:
signature:
        .ascii  "SERDRV"
signature_end:

        .balign 2
port_base:      .word 0
first_tick:     .word 0
bound:          .word 0
last_count:     .long 0
word:           .skip 128
