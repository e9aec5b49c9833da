// The circle's fragment stage: a ring whose outer edge lies at uRadius from uCenter, uCircleWidth wide,
// and an inner target whose outer edge lies at uTargetRadius, uInnerCircleWidth wide (a solid disc when
// the two are equal). Everything else is fully transparent. The program puts the version line in front.
//
// The edges are hard on purpose: every fragment is either the colour at alpha 1 or nothing, so the
// blended pixels stay valid premultiplied colour for the compositor, as with the vignette.

in vec2 quadPosition;

uniform vec2 uCenter;
uniform float uRadius;
uniform float uCircleWidth;
uniform float uTargetRadius;
uniform float uInnerCircleWidth;
uniform vec4 uInnerCircleColor;

out vec4 fragColor;

void main()
{
    float d = distance(quadPosition, uCenter);
    bool ring = uRadius > 0.0 && d <= uRadius && d >= uRadius - uCircleWidth;
    bool target = uTargetRadius > 0.0 && d <= uTargetRadius && d >= uTargetRadius - uInnerCircleWidth;
    fragColor = (ring || target) ? uInnerCircleColor : vec4(0.0);
}
